// Replacing a file so that a crash leaves either the old or the new bytes, never a mix.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace quellora {

struct AtomicWriteOptions {
  // Mode forced on the temporary file whatever a stale one carried.
  mode_t mode = 0600;
  // Sibling written first; empty means "<target>.tmp".
  std::filesystem::path temp_path;
};

// Writes `bytes` to the temporary sibling (never following a symbolic link), flushes it,
// renames it over `target` and flushes the folder. On failure the target is untouched, the
// temporary file is removed, and the answer is `failure`.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const Error& failure, const AtomicWriteOptions& options = {});

// Flushes a folder's entry table so that a rename inside it survives a crash.
bool sync_directory(const std::filesystem::path& dir);

}  // namespace quellora
