// Replaces the installed program folder with an update package's tree. The package is
// unpacked beside the folder, checked, and swapped in with one atomic exchange of the two
// names; at every moment the folder's name holds either the whole old tree or the whole new
// one, so a failure at any step leaves the old version runnable. Where the file system cannot
// exchange two names, each entry is renamed over its old one instead, under a name that tells
// the next start to finish the move; every file is then old or new, never missing, and the
// old release's files that the new one dropped are removed before the marker moves in last.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/updater/program_entries.h"

namespace quellora {

struct InstallRecord {
  std::string version;
  std::string target;
  // What the release put in the folder; none in a package's own marker and in the markers of
  // installs made before the list was kept.
  std::optional<ProgramEntries> entries;
};

// The marker of `program_dir`; fails when there is none or it does not read as one (a list that
// is there but malformed included).
Result<InstallRecord> read_install_record(const std::filesystem::path& program_dir);

// The entries that belong to the installed release: its marker's list or, without one, what the
// releases before the list installed.
const ProgramEntries& entries_of(const InstallRecord& record);

struct InstallOptions {
  // False acts as on a file system without RENAME_EXCHANGE.
  bool exchange = true;
  // Exchanges the names of two folders in one step; false (errno set) when it could not. Unset:
  // renameat2 with RENAME_EXCHANGE. Tests make it fail.
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> exchange_names;
  // Told the name of each step as it is reached: "unpacked", "checked", "exchanged", "swapped",
  // "moving", "moved <entry>", "removed <entry>", "moved quellora-install.json", "moved in".
  // Tests stop the install there.
  std::function<void(std::string_view step)> on_step;
};

// Installs `package` (already verified) as release `version` for `target` over `program_dir`,
// with a marker that lists what the new tree holds. Refuses a folder without the marker; a
// folder that holds anything its marker does not list (the user's files, which a swap would take
// away or the new tree overwrite); and a package whose tree lacks the host or the Relay, holds a
// name that is not UTF-8 (the marker is JSON text), or whose marker names another version or
// target. Nothing is changed then. After an exchange of names the old tree is removed by its own
// marker's list: whatever arrived in it meanwhile stays there, named on the standard error.
Status install_program_package(const std::filesystem::path& program_dir, std::string_view package,
                               std::string_view version, std::string_view target,
                               const InstallOptions& options = {});

// Run at start-up, before anything can install: finishes a move that a killed install left
// half done, and removes the folders that a killed install left beside `program_dir` (an old
// tree by its marker's list, as above). Only for an installed program folder (one with the
// marker). Every step is bounded by the trees it reads; it waits for nothing but the disk.
void finish_interrupted_install(const std::filesystem::path& program_dir);

}  // namespace quellora
