// Unpacks an update package (a tar archive, optionally compressed; see README.md) into an
// empty private folder. Only regular files, folders and relative symbolic links that stay
// inside the tree (judged by where they lead, through the other links) are taken; an absolute
// name, a ".." component, a name that is not UTF-8, a link that leads outside, a hard link, a
// device or a second entry with the same name refuses the whole package. Every file gets its
// entry's full size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace quellora {

struct ArchiveLimits {
  std::size_t max_entries = 10000;
  std::size_t max_total_bytes = std::size_t{1} << 30;
};

// Writes the package's tree into `destination` (an existing, empty folder of the caller's)
// and flushes every file to disk. On failure the folder may hold part of the tree; the
// caller removes it.
Status unpack_update_package(std::string_view package, const std::filesystem::path& destination,
                             const ArchiveLimits& limits = {});

}  // namespace quellora
