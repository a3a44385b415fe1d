// Replaces the installed program folder with an update package's tree. The package is
// unpacked beside the folder, checked, and swapped in with one atomic exchange of the two
// names; at every moment the folder's name holds either the whole old tree or the whole new
// one, so a failure at any step leaves the old version runnable. Where the file system cannot
// exchange two names, each entry is renamed over its old one instead, under a name that tells
// the next start to finish the move; every file is then old or new, never missing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

// The file that marks a folder as an installed program folder, and names the version and
// update target of what it holds: {"version": "...", "target": "linux-x86_64"}.
inline constexpr const char* kInstallMarker = "quellora-install.json";

struct InstallRecord {
  std::string version;
  std::string target;
};

// The marker of `program_dir`; fails when there is none or it does not read as one.
Result<InstallRecord> read_install_record(const std::filesystem::path& program_dir);

struct InstallOptions {
  // False acts as on a file system without RENAME_EXCHANGE.
  bool exchange = true;
  // Told the name of each step as it is reached: "unpacked", "checked", "swapped",
  // "moving", "moved <entry>", "moved in". Tests stop the install there.
  std::function<void(std::string_view step)> on_step;
};

// Installs `package` (already verified) as release `version` for `target` over `program_dir`.
// Refuses a folder without the marker; a folder that holds anything the package does not
// (the user's files, which a swap would take away); and a package whose tree lacks the host or
// the Relay, or whose marker names another version or target. Nothing is changed then.
Status install_program_package(const std::filesystem::path& program_dir, std::string_view package,
                               std::string_view version, std::string_view target,
                               const InstallOptions& options = {});

// Run at start-up, before anything can install: finishes a move that a killed install left
// half done, and removes the folders that a killed install left beside `program_dir`. Only
// for an installed program folder (one with the marker).
void finish_interrupted_install(const std::filesystem::path& program_dir);

}  // namespace quellora
