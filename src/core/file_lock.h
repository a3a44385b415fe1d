// A lock shared with other processes: an exclusive flock on a small file of its own. Two hosts
// that do not see each other (another runtime folder, another session) still write one file
// in turn.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace quellora {

class FileLock {
 public:
  // Takes the lock on `path`, creating the file (mode 0600) when missing, and waits at most
  // `patience` for another holder to let it go: a holder that never does (a stopped process,
  // a stray `flock`) must not hold the caller for good. Nothing when the file cannot be opened
  // as a regular file (it is never followed through a link) or locked, or when it is still
  // held once the time is up.
  static std::optional<FileLock> acquire(const std::filesystem::path& path,
                                         std::chrono::milliseconds patience);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace quellora
