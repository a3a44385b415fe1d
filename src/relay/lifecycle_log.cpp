#include "relay/lifecycle_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/append_file.h"
#include "core/atomic_file.h"
#include "core/host_folders.h"
#include "core/json_writer.h"
#include "core/regular_file.h"
#include "core/time_text.h"
#include "core/write_all.h"

namespace quellora {
namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

namespace fs = std::filesystem;

void report_write_failure() {
  static constexpr char kLine[] = "quellora:diagnostic_write_failed\n";
  (void)!::write(2, kLine, sizeof kLine - 1);
}

// A regular file itself (never through a link) larger than the report reads.
bool oversized(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uintmax_t>(st.st_size) > kLifecycleFileMaxBytes;
}

// Replaces `to` with the last whole lines of the regular file `from`, at most the rotation
// size of them.
bool keep_tail(const fs::path& from, const fs::path& to) {
  const int fd =
      keep_regular_file(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) return false;
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  const std::uintmax_t start = size > kLifecycleRotateBytes ? size - kLifecycleRotateBytes : 0;
  std::string tail;
  const bool read = sized && ::lseek(fd, static_cast<off_t>(start), SEEK_SET) >= 0 &&
                    read_up_to(fd, tail, kLifecycleRotateBytes);
  ::close(fd);
  if (!read) return false;
  tail.resize(std::min<std::size_t>(tail.size(), kLifecycleRotateBytes));
  // The first line is cut short unless the tail begins the file.
  if (start > 0) {
    const std::size_t first_end = tail.find('\n');
    tail.erase(0, first_end == std::string::npos ? tail.size() : first_end + 1);
  }
  AtomicWriteOptions options;
  options.mode = 0600;
  options.temp_path = to.string() + ".tmp";
  return write_file_atomically(to, tail, Error{"lifecycle rotation"}, options).ok();
}

// A current file of the rotation size or more becomes the previous file. Called under the
// write lock; false when a step failed.
bool rotate_lifecycle_files(const fs::path& dir) {
  const fs::path current = dir / kLifecycleFileName;
  const fs::path previous = dir / kLifecyclePreviousFileName;
  std::error_code ec;
  const auto size = fs::file_size(current, ec);
  if (ec || size < kLifecycleRotateBytes) {
    // An older file grown from outside is cut back at once, not a rotation later.
    return !oversized(previous) || keep_tail(previous, previous);
  }
  if (fs::symlink_status(previous, ec).type() != fs::file_type::not_found && !ec) {
    if (!fs::remove(previous, ec) || ec) return false;
  }
  if (oversized(current)) return keep_tail(current, previous) && ::unlink(current.c_str()) == 0;
  fs::rename(current, previous, ec);
  return !ec;
}

}  // namespace

bool is_lifecycle_event(std::string_view name) {
  return std::find(kLifecycleEvents.begin(), kLifecycleEvents.end(), name) !=
         kLifecycleEvents.end();
}

std::string lifecycle_record_json(const LifecycleRecord& record) {
  // nlohmann::json keeps its members sorted by key, which is the order the file requires.
  nlohmann::json j;
  j["at"] = record.at;
  j["desktop_pid"] = record.desktop_pid;
  j["elapsed_ms"] = or_null(record.elapsed_ms);
  j["event"] = record.event;
  j["exit_code"] = or_null(record.exit_code);
  j["generation"] = record.generation;
  j["relay_pid"] = or_null(record.relay_pid);
  j["schema_version"] = kLifecycleSchemaVersion;
  j["signal"] = or_null(record.signal);
  j["version"] = record.version;
  return dump_json(j);
}

std::mutex& lifecycle_write_lock() {
  static std::mutex lock;
  return lock;
}

bool append_lifecycle_line(const fs::path& dir, const std::string& json_line) {
  std::lock_guard<std::mutex> lock(lifecycle_write_lock());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !rotate_lifecycle_files(dir)) {
    report_write_failure();
    return false;
  }
  const int fd = open_regular_file_for_append(dir / kLifecycleFileName, 0600);
  if (fd < 0) {
    report_write_failure();
    return false;
  }
  const bool written = write_all(fd, json_line + "\n");
  ::close(fd);
  if (!written) report_write_failure();
  return written;
}

void record_lifecycle_event(const HostFolders& app, std::string_view event,
                            std::uint64_t generation, std::optional<std::uint32_t> relay_pid,
                            std::optional<std::int32_t> exit_code,
                            std::optional<std::int32_t> signal,
                            std::optional<std::uint64_t> elapsed_ms) {
  auto dir = app.diagnostics_dir();
  if (!dir) return;
  LifecycleRecord record;
  record.at = rfc3339_now();
  record.desktop_pid = static_cast<std::uint32_t>(::getpid());
  record.elapsed_ms = elapsed_ms;
  record.event = std::string(event);
  record.exit_code = exit_code;
  record.generation = generation;
  record.relay_pid = relay_pid;
  record.signal = signal;
  record.version = app.version();
  append_lifecycle_line(*dir, lifecycle_record_json(record));
}

}  // namespace quellora
