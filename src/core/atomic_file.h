// Replacing a file so that a crash leaves either the old or the new bytes, never a mix, and
// creating a file once without ever replacing one that is already there.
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
  // The temporary file must not exist yet: it is created with `mode` under the process's
  // file-creation mask, and when creating it fails nothing is removed (the file is not ours).
  bool exclusive = false;
};

// Writes `bytes` to the temporary sibling (never following a symbolic link), flushes it,
// renames it over `target` and flushes the folder. A leftover at the temporary name that is
// not a regular file (a symbolic link, an empty folder, a FIFO) is removed itself, never
// followed, and the write tried once more; not so with `exclusive`, where a taken name fails.
// On failure the target is untouched, the temporary file (when ours) is removed, and the
// answer is `failure`.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const Error& failure, const AtomicWriteOptions& options = {});

// Flushes a folder's entry table so that a rename inside it survives a crash.
bool sync_directory(const std::filesystem::path& dir);

// The calls that move a finished file into place without replacing anything; each answers 0
// or -1 with errno, like the system calls. Tests stand in for file systems that lack them.
struct NoReplaceCalls {
  int (*link)(const char* from, const char* to);
  int (*rename_noreplace)(const char* from, const char* to);
};
NoReplaceCalls system_no_replace_calls();

enum class CreateOnce { created, exists, failed };

// Creates `target` holding `bytes` with mode `mode`, never replacing whatever is at that name
// (a symbolic link included). The bytes are written and flushed under a private temporary
// name and hard-linked into place, so a crash leaves no short file. Where the file system has
// no hard links (vfat, exFAT, some network mounts) the temporary file is renamed with
// RENAME_NOREPLACE; where that is refused too, `target` is created exclusively and written in
// place. "exists" when something already has the name.
CreateOnce create_file_once(const std::filesystem::path& target, std::string_view bytes,
                            mode_t mode, const NoReplaceCalls& calls = system_no_replace_calls());

}  // namespace quellora
