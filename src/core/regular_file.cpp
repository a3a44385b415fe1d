/*
 * Opens a path, keeps the descriptor only when it is a regular file, and reads it with a cap. The
 * check is made on the open descriptor, so the file examined is the one read even if the path
 * changes meanwhile.
 */
#include "core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quellora {

int keep_regular_file(int fd) {
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int open_regular_file(const std::filesystem::path& path) {
  return keep_regular_file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

bool read_up_to(int fd, std::string& out, std::size_t limit) {
  out.clear();
  char buffer[65536];
  // At exactly `limit` bytes one more read is needed to tell the end of the file from further
  // data.
  while (out.size() <= limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out.resize(limit + 1);
  return true;
}

ReadOutcome read_regular_file(const std::filesystem::path& path, std::size_t limit,
                              std::string& out) {
  int fd = open_regular_file(path);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
  bool ok = read_up_to(fd, out, limit) && out.size() <= limit;
  ::close(fd);
  if (!ok) out.clear();
  return ok ? ReadOutcome::ok : ReadOutcome::failed;
}

}  // namespace quellora
