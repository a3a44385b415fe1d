#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/write_all.h"

namespace quellora {
namespace {

// A flush interrupted by a signal has not failed; it is asked again.
bool flush_to_disk(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Sets the mode (unless told not to), writes everything, flushes and closes; true only when
// all of it succeeded.
bool fill_and_close(int fd, std::string_view bytes, mode_t mode, bool force_mode = true) {
  bool ok = (!force_mode || ::fchmod(fd, mode) == 0) && write_all(fd, bytes) && flush_to_disk(fd);
  return (::close(fd) == 0) && ok;
}

// The temporary file opened for writing: never through a symbolic link, never waiting for a
// FIFO's reader, and only when it is a regular file; `exclusive` only when it is new.
int open_temp_file(const std::filesystem::path& temp, mode_t mode, bool exclusive) {
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(temp.c_str(), flags, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes the entry at `temp` itself when it is not a regular file, so that a stray link or
// folder there cannot make every later write fail. True when something was removed.
bool remove_leftover(const std::filesystem::path& temp) {
  struct stat st {};
  if (::lstat(temp.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
  return (S_ISDIR(st.st_mode) ? ::rmdir(temp.c_str()) : ::unlink(temp.c_str())) == 0;
}

int system_link(const char* from, const char* to) {
  return ::link(from, to);
}

int system_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// The last resort: the target created exclusively and written in place.
CreateOnce write_exclusively(const std::filesystem::path& target, std::string_view bytes,
                             mode_t mode) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno == EEXIST ? CreateOnce::exists : CreateOnce::failed;
  if (!fill_and_close(fd, bytes, mode)) {
    ::unlink(target.c_str());  // made just now by this call: no one else's file
    return CreateOnce::failed;
  }
  return CreateOnce::created;
}

// Each way answers "exists" when the name is taken; any other failure tries the next way.
CreateOnce move_into_place(const std::string& temp, const std::filesystem::path& target,
                           std::string_view bytes, mode_t mode, const NoReplaceCalls& calls) {
  if (calls.link(temp.c_str(), target.c_str()) == 0) return CreateOnce::created;
  if (errno == EEXIST) return CreateOnce::exists;
  if (calls.rename_noreplace(temp.c_str(), target.c_str()) == 0) return CreateOnce::created;
  if (errno == EEXIST) return CreateOnce::exists;
  return write_exclusively(target, bytes, mode);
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

  int fd = open_temp_file(temp, options.mode, options.exclusive);
  // A leftover is cleared away only at a name of our own; a taken exclusive name is not ours.
  if (fd < 0 && !options.exclusive && remove_leftover(temp))
    fd = open_temp_file(temp, options.mode, false);
  if (fd < 0) return failure;
  // A file made afresh already has its mode; one reused from a stale write gets it forced.
  bool ok = fill_and_close(fd, bytes, options.mode, !options.exclusive);
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return failure;
  }
  sync_directory(target.parent_path());
  return {};
}

NoReplaceCalls system_no_replace_calls() {
  return {system_link, system_rename_noreplace};
}

CreateOnce create_file_once(const std::filesystem::path& target, std::string_view bytes,
                            mode_t mode, const NoReplaceCalls& calls) {
  std::string temp = target.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return CreateOnce::failed;
  CreateOnce outcome = fill_and_close(fd, bytes, mode)
                           ? move_into_place(temp, target, bytes, mode, calls)
                           : CreateOnce::failed;
  // After a link the temporary name is a second name for the file; after a rename it is gone.
  ::unlink(temp.c_str());
  if (outcome == CreateOnce::created) sync_directory(target.parent_path());
  return outcome;
}

}  // namespace quellora
