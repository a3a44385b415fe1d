#include "core/state/platform_info.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace quellora {

std::optional<std::string> os_release_version_id(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kKey = "VERSION_ID=";
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // A later assignment overrides an earlier one, as in the shell the format comes from.
    found = value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
  return found;
}

std::string build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7l";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  struct utsname names {};
  if (::uname(&names) == 0) return names.machine;
  return "unknown";
#endif
}

namespace {

std::optional<std::string> read_file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

PlatformInfo read_platform_descriptor() {
  PlatformInfo info;
  info.os = "linux";
  info.arch = build_architecture();
  info.update_target = "linux-" + info.arch;
  // /usr/lib/os-release is the vendor's copy, read when the system provides no /etc one.
  auto text = read_file_text("/etc/os-release");
  if (!text) text = read_file_text("/usr/lib/os-release");
  if (text) info.os_version = os_release_version_id(*text);
  return info;
}

}  // namespace

PlatformInfo platform_descriptor() {
  // The system's release does not change under a running host: read once.
  static const PlatformInfo info = read_platform_descriptor();
  return info;
}

}  // namespace quellora
