#include "relay/lifecycle_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/append_file.h"
#include "core/host_folders.h"
#include "core/time_text.h"
#include "core/write_all.h"

namespace quellora {
namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void report_write_failure() {
  static constexpr char kLine[] = "quellora:diagnostic_write_failed\n";
  (void)!::write(2, kLine, sizeof kLine - 1);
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
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::mutex& lifecycle_write_lock() {
  static std::mutex lock;
  return lock;
}

bool append_lifecycle_line(const std::filesystem::path& dir, const std::string& json_line) {
  namespace fs = std::filesystem;
  std::lock_guard<std::mutex> lock(lifecycle_write_lock());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    report_write_failure();
    return false;
  }
  const fs::path current = dir / kLifecycleFileName;
  const fs::path previous = dir / kLifecyclePreviousFileName;
  const auto size = fs::file_size(current, ec);
  if (!ec && size >= kLifecycleRotateBytes) {
    if (fs::symlink_status(previous, ec).type() != fs::file_type::not_found && !ec) {
      if (!fs::remove(previous, ec) || ec) {
        report_write_failure();
        return false;
      }
    }
    fs::rename(current, previous, ec);
    if (ec) {
      report_write_failure();
      return false;
    }
  }
  const int fd = open_regular_file_for_append(current, 0600);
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
