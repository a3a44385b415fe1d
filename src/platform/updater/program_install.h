// Replaces the installed program folder with an update package's tree. The package is
// unpacked beside the folder, checked, and swapped in with one atomic exchange of the two
// names; at every moment the folder's name holds either the whole old tree or the whole new
// one, so a failure at any step leaves the old version runnable.
#pragma once

#include <filesystem>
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

// Installs `package` (already verified) as release `version` for `target` over `program_dir`.
// Refuses a folder without the marker, and a package whose tree lacks the host or the Relay,
// or whose marker names another version or target.
Status install_program_package(const std::filesystem::path& program_dir, std::string_view package,
                               std::string_view version, std::string_view target);

}  // namespace quellora
