#include "platform/utf8_folder_alias.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "core/unicode_text.h"

namespace quellora {

std::string utf8_folder_alias(const std::filesystem::path& dir) {
  if (is_valid_utf8(dir.native())) return dir.string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return dir.string();
  // Never closed: the name lives as long as the descriptor, and WebKit uses it until the end.
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dir.string();
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

}  // namespace quellora
