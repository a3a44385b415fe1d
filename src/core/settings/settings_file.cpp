#include "core/settings/settings_file.h"

#include <openssl/rand.h>
#include <unistd.h>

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

Result<RelayConfig> load_locked(const SettingsFolders& folders, const fs::path& path,
                                std::chrono::milliseconds patience) {
  std::string bytes;
  switch (read_whole_file(path, bytes)) {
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

  auto record = read_relay_config_text(bytes);
  if (!record) return error_code("settings_invalid");
  if (is_legacy_origin(record->server_url)) {
    record->server_url = std::string(kOfficialServiceOrigin);
    if (auto saved = save_locked(folders, *record, patience); !saved) return saved.error();
    return record;
  }
  if (auto valid = validate_relay_config(*record); !valid) return valid.error();
  return record;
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

Status save_config(const SettingsFolders& folders, const RelayConfig& config,
                   std::chrono::milliseconds patience) {
  std::lock_guard lock(settings_write_mutex());
  return save_locked(folders, config, patience);
}

Error settings_save_error(const std::error_code& /*cause*/) {
  return error_code("settings_save_failed");
}

}  // namespace quellora
