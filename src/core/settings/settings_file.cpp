#include "core/settings/settings_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "core/app_folders.h"
#include "core/atomic_file.h"
#include "core/file_lock.h"
#include "core/identifiers.h"
#include "core/regular_file.h"
#include "core/service_origins.h"
#include "core/settings/relay_config_json.h"
#include "core/settings/settings_validation.h"
#include "core/unicode_text.h"
#include "core/user_folders.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

// Held across every load and save, so the first-start save, a migration save made by a reload
// and a settings save never share the temporary file.
std::mutex& settings_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Settings files that failed to load in this process. A save keeps such a file as a backup
// even when it would load by now (its working folder on a drive mounted since, say): the
// record in use is then a fresh one, and the file still holds the only old device id.
// Guarded by the settings mutex.
std::set<fs::path>& unloaded_files() {
  static std::set<fs::path> paths;
  return paths;
}

Error startup_failed() {
  return error_code("startup_failed");
}
Error save_failed() {
  return settings_save_error({});
}

// Far beyond any real settings file; a bigger one cannot be a record of ours.
constexpr std::size_t kSettingsFileLimit = std::size_t{16} << 20;

// Reads the whole file; "missing" only when nothing exists at the path. Anything but a regular
// file (a FIFO, a link to a device) fails at once instead of blocking or growing without end.
ReadOutcome read_whole_file(const fs::path& path, std::string& out) {
  return read_regular_file(path, kSettingsFileLimit, out);
}

// Backups beyond this many are not made: the save fails rather than replace one.
constexpr unsigned kMaxBackups = 1000;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_legacy_origin(std::string_view server_url) {
  std::string_view origin = trim_unicode_white_space(server_url);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return equals_ignoring_ascii_case(origin, kLegacyOfficialServiceOrigin);
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return !ec && status.type() == fs::file_type::regular;
}

// True when the regular file at `path` would not load as a valid record.
bool holds_unloadable_record(const fs::path& path) {
  std::string bytes;
  if (read_whole_file(path, bytes) != ReadOutcome::ok) return true;
  auto record = read_relay_config_text(bytes);
  if (!record) return true;
  // A legacy origin loads only when the record validates once moved to the official one.
  if (is_legacy_origin(record->server_url)) {
    record->server_url = std::string(kOfficialServiceOrigin);
  }
  return !validate_relay_config(*record).ok();
}

// Keeps the current file under the first free backup name: "<file>.bak", then "<file>.bak.1",
// "<file>.bak.2" and so on. An existing backup is never replaced: it may hold the first file
// that broke, the one the backup exists to keep. A hard link keeps the bytes even when the
// file cannot be read; a copy covers file systems without links.
bool keep_backup(const fs::path& path) {
  std::optional<std::string> bytes;
  for (unsigned number = 0; number < kMaxBackups; ++number) {
    fs::path backup = config_backup_path(path, number);
    if (::link(path.c_str(), backup.c_str()) == 0) return true;
    if (errno == EEXIST) continue;
    if (!bytes) {
      bytes.emplace();
      if (read_whole_file(path, *bytes) != ReadOutcome::ok) return false;
    }
    switch (create_file_once(backup, *bytes, 0600)) {
      case CreateOnce::created:
        return true;
      case CreateOnce::exists:
        continue;
      case CreateOnce::failed:
        return false;
    }
  }
  return false;
}

Status save_locked(const SettingsFolders& folders, const RelayConfig& config,
                   std::chrono::milliseconds patience) {
  if (auto valid = validate_relay_config(config); !valid) return valid;
  auto path = config_path(folders);
  if (!path) return path.error();
  if (path->filename().empty() || path->parent_path().empty()) return save_failed();
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return settings_save_error(ec);
  auto bytes = write_relay_config_file_form(config);
  if (!bytes) return save_failed();
  // The mutex keeps this process's writers apart; the file lock keeps out another host's,
  // which would share the temporary file and could move a half-written one into place.
  const std::optional<FileLock> others_out = FileLock::acquire(config_lock_path(*path), patience);
  if (!others_out) return save_failed();
  // The file being replaced may be the only record of the device id and clients that key the
  // vault; a save must never be the step that loses it.
  if (is_plain_file(*path) &&
      (unloaded_files().contains(*path) || holds_unloadable_record(*path)) && !keep_backup(*path)) {
    return save_failed();
  }
  AtomicWriteOptions options;
  options.mode = 0600;
  options.temp_path = config_temp_path(*path);
  auto written = write_file_atomically(*path, *bytes, save_failed(), options);
  if (written) unloaded_files().erase(*path);
  return written;
}

}  // namespace

SettingsFolders system_settings_folders() {
  return {home_dir(), app_data_dir()};
}

Result<fs::path> config_path(const SettingsFolders& folders) {
  if (is_test_mode()) {
    const auto value = test_seam("TAMBRIX_CONFIG_PATH");
    if (!value || !is_valid_utf8(*value) || (*value)[0] != '/') return startup_failed();
    return fs::path(*value);
  }
  if (!folders.app_data) return startup_failed();
  return *folders.app_data / "config.json";
}

fs::path config_temp_path(const fs::path& config) {
  fs::path temp = config;
  temp.replace_extension("json.tmp");
  return temp;
}

fs::path config_lock_path(const fs::path& config) {
  fs::path lock = config;
  lock += ".lock";
  return lock;
}

fs::path config_backup_path(const fs::path& config, unsigned number) {
  fs::path backup = config;
  backup += ".bak";
  if (number > 0) backup += "." + std::to_string(number);
  return backup;
}

std::optional<std::string_view> folder_unfit_for_settings(const SettingsFolders& folders) {
  if (folders.home && !is_valid_utf8(folders.home->native())) return "home folder";
  if (folders.app_data && !is_valid_utf8(folders.app_data->native())) return "data folder";
  return std::nullopt;
}

Result<RelayConfig> default_relay_config(const SettingsFolders& folders) {
  if (!folders.home || !folders.app_data) return startup_failed();
  std::uint64_t random = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1) {
    return startup_failed();
  }
  RelayConfig config;
  config.server_url = std::string(kOfficialServiceOrigin);
  config.device_id = placeholder_device_id(random);
  config.account_email.reset();
  config.adapter = AgentAdapter::multi;
  config.default_provider = AgentProvider::kimi;
  config.workspace = default_workspace_dir(*folders.home).string();
  config.state_path = (*folders.app_data / "relay-outbox.json").string();
  config.start_relay_on_launch = true;
  config.ui_language.reset();
  return config;
}

namespace {

// What the settings file was when it was last read and parsed: the window asks for the
// settings often, and they rarely change. A file with the same path, device, inode, size,
// modification and change times (nanoseconds) is taken to hold the same bytes, unless it was
// changed so shortly before it was read that a later change could carry the same times (the
// file system's clock ticks coarsely): such a reading is not kept.
struct ParsedSettings {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  RelayConfig record;
};

// A file changed less than this before it was read may be changed again with the same times.
std::atomic<std::int64_t> g_racy_change_ns{2'000'000'000};

std::int64_t as_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Guarded by the settings mutex.
std::optional<ParsedSettings>& parsed_settings() {
  static std::optional<ParsedSettings> parsed;
  return parsed;
}

bool matches(const ParsedSettings& parsed, const fs::path& path, const struct stat& st) {
  return parsed.path == path && parsed.device == st.st_dev && parsed.inode == st.st_ino &&
         parsed.size == st.st_size && same_time(parsed.modified, st.st_mtim) &&
         same_time(parsed.changed, st.st_ctim);
}

void remember_parsed(const fs::path& path, const struct stat& st, const RelayConfig& record,
                     const timespec& read_at) {
  auto& parsed = parsed_settings();
  const std::int64_t latest = std::max(as_ns(st.st_mtim), as_ns(st.st_ctim));
  if (as_ns(read_at) - latest < g_racy_change_ns.load()) {
    parsed.reset();
    return;
  }
  parsed = ParsedSettings{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, record};
}

// The settings file's record as parsed, unchanged since the last reading or read afresh; or
// the reading's outcome when there is no record to parse.
struct SettingsText {
  ReadOutcome outcome = ReadOutcome::failed;
  std::optional<RelayConfig> record;  // none: the text is not a settings record
};

SettingsText read_settings_text(const fs::path& path) {
  SettingsText out;
  // An unchanged file needs one look at its metadata, without opening it.
  struct stat seen {};
  if (const auto& parsed = parsed_settings(); parsed && ::stat(path.c_str(), &seen) == 0 &&
                                              S_ISREG(seen.st_mode) &&
                                              matches(*parsed, path, seen)) {
    out.outcome = ReadOutcome::ok;
    out.record = parsed->record;
    return out;
  }
  // Taken before the file is opened, so a change made while it is read counts as recent.
  timespec read_at{};
  ::clock_gettime(CLOCK_REALTIME, &read_at);
  const int fd = open_regular_file(path);
  if (fd < 0) {
    out.outcome = errno == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return out;
  }
  out.outcome = ReadOutcome::ok;
  if (const auto& parsed = parsed_settings(); parsed && matches(*parsed, path, st)) {
    ::close(fd);
    out.record = parsed->record;
    return out;
  }
  std::string bytes;
  const bool read = read_up_to(fd, bytes, kSettingsFileLimit) && bytes.size() <= kSettingsFileLimit;
  ::close(fd);
  if (!read) {
    out.outcome = ReadOutcome::failed;
    return out;
  }
  auto record = read_relay_config_text(bytes);
  if (!record) return out;
  remember_parsed(path, st, *record, read_at);
  out.record = std::move(*record);
  return out;
}

Result<RelayConfig> load_locked(const SettingsFolders& folders, const fs::path& path,
                                std::chrono::milliseconds patience) {
  SettingsText text = read_settings_text(path);
  switch (text.outcome) {
    case ReadOutcome::missing: {
      auto fresh = default_relay_config(folders);
      if (!fresh) return fresh.error();
      // Saving validates the record, and the validation wants the working folder to exist.
      std::error_code ec;
      fs::create_directories(fresh->workspace, ec);
      if (ec) return startup_failed();
      if (auto saved = save_locked(folders, *fresh, patience); !saved) return saved.error();
      return fresh;
    }
    case ReadOutcome::failed:
      return startup_failed();
    case ReadOutcome::ok:
      break;
  }

  auto& record = text.record;
  if (!record) return error_code("settings_invalid");
  if (is_legacy_origin(record->server_url)) {
    record->server_url = std::string(kOfficialServiceOrigin);
    if (auto saved = save_locked(folders, *record, patience); !saved) return saved.error();
    return std::move(*record);
  }
  if (auto valid = validate_relay_config(*record); !valid) return valid.error();
  return std::move(*record);
}

}  // namespace

Result<RelayConfig> load_config(const SettingsFolders& folders,
                                std::chrono::milliseconds patience) {
  std::lock_guard lock(settings_write_mutex());
  auto path = config_path(folders);
  if (!path) return path.error();
  auto loaded = load_locked(folders, *path, patience);
  if (loaded) {
    unloaded_files().erase(*path);
  } else {
    unloaded_files().insert(*path);
  }
  return loaded;
}

std::optional<RelayConfig> stored_config(const SettingsFolders& folders) {
  auto path = config_path(folders);
  if (!path) return std::nullopt;
  // Saves replace the file by a rename, so a reading without the settings mutex sees one whole
  // record; the mutex also guards the parsed record kept for load_config, left alone here.
  std::string bytes;
  if (read_whole_file(*path, bytes) != ReadOutcome::ok) return std::nullopt;
  auto record = read_relay_config_text(bytes);
  if (!record) return std::nullopt;
  if (is_legacy_origin(record->server_url)) {
    record->server_url = std::string(kOfficialServiceOrigin);
    return std::move(*record);
  }
  if (!validate_relay_config(*record)) return std::nullopt;
  return std::move(*record);
}

Status save_config(const SettingsFolders& folders, const RelayConfig& config,
                   std::chrono::milliseconds patience) {
  std::lock_guard lock(settings_write_mutex());
  return save_locked(folders, config, patience);
}

void set_settings_reuse_margin_for_testing(std::chrono::nanoseconds margin) {
  g_racy_change_ns.store(margin.count());
}

Error settings_save_error(const std::error_code& /*cause*/) {
  return error_code("settings_save_failed");
}

}  // namespace quellora
