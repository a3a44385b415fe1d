// The platform the host runs on, as the page and its update check need it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quellora {

struct PlatformInfo {
  std::string os;             // "linux"
  std::string arch;           // the machine this build runs on: "x86_64", "aarch64", ...
  std::string update_target;  // "linux-" + arch: which update packages fit this build
  std::optional<std::string> os_version;  // VERSION_ID of os-release, when given
};

// Read once per process.
PlatformInfo platform_descriptor();

// VERSION_ID from the text of an os-release file, its quotes removed; none when absent or empty.
std::optional<std::string> os_release_version_id(std::string_view os_release_text);

// The architecture of this build (not of the kernel: a 32-bit build on a 64-bit kernel must
// get 32-bit updates); the kernel's machine name only for a CPU this code does not list.
std::string build_architecture();

}  // namespace quellora
