#include "platform/updater/retired_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/unicode_text.h"
#include "platform/updater/program_entries.h"
#include "platform/updater/program_install.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

// Enough to point the user at the folder; the rest is in it.
constexpr std::size_t kMostNamed = 20;
// A path is quoted whole (a user must find it), escaped so it cannot forge the lines around it.
constexpr std::size_t kLongestQuotedPath = 4096;

std::string quoted(const fs::path& path) {
  return escaped_excerpt(path.native(), kLongestQuotedPath);
}

void tell_kept(const fs::path& path, std::string_view why) {
  std::fprintf(stderr, "quellora:update_kept %s: %.*s\n", quoted(path).c_str(),
               static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
}

}  // namespace

void remove_retired_tree(const fs::path& tree) {
  const fs::path marker = tree / kInstallMarker;
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0 && errno == ENOENT) {
    if (::rmdir(tree.c_str()) == 0) sync_directory(tree.parent_path());
    return;
  }
  auto record = read_install_record(tree);
  if (!record) {
    tell_kept(tree, "an old program folder whose marker is unreadable, left as it is");
    return;
  }
  const ProgramEntries& listed = entries_of(*record);
  remove_dropped_entries(tree, listed, {}, {});

  auto unlisted = unlisted_entries(tree, listed, kMostNamed + 1);
  auto left = unlisted_entries(tree, {}, 1);
  if (!unlisted || !left) {
    tell_kept(tree, "an old program folder that cannot be read, left as it is");
    return;
  }
  for (std::size_t i = 0; i < unlisted->size() && i < kMostNamed; ++i)
    tell_kept(tree / (*unlisted)[i],
              "not the program's (it came into the program folder during the update), left where "
              "it is");
  if (unlisted->size() > kMostNamed) tell_kept(tree, "holds more of the same");
  if (!left->empty()) {
    if (unlisted->empty())
      tell_kept(tree / left->front(), "could not be removed; the next start tries again");
    return;
  }
  // Nothing but the marker is left: it goes last, so a kill before leaves a tree that the next
  // start still knows how to remove.
  if (::unlink(marker.c_str()) == 0 && ::rmdir(tree.c_str()) == 0)
    sync_directory(tree.parent_path());
}

}  // namespace quellora
