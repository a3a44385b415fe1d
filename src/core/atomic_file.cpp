#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quellora {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A flush interrupted by a signal has not failed; it is asked again.
bool flush_to_disk(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

bool sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = flush_to_disk(fd);
  ::close(fd);
  return ok;
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const Error& failure, const AtomicWriteOptions& options) {
  std::filesystem::path temp = options.temp_path;
  if (temp.empty()) temp = target.string() + ".tmp";

  int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, options.mode);
  if (fd < 0) return failure;
  bool ok = ::fchmod(fd, options.mode) == 0 && write_all(fd, bytes) && flush_to_disk(fd);
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return failure;
  }
  sync_directory(target.parent_path());
  return {};
}

}  // namespace quellora
