// The settings file config.json: where it is, the fresh record, loading (with the first-start
// save and the move off the legacy origin) and atomic saving.
//
// Every write of the file goes through one process-wide lock, so two writers never share the
// temporary file. A file that does not load is kept as "<file>.bak" (or "<file>.bak.<n>" beside
// older backups, which are never replaced) before a save replaces it: it may hold the only
// record of the device id and the clients that key the vault.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/environment.h"
#include "core/relay_config.h"
#include "core/result.h"

namespace quellora {

// The folders the settings need; none where the platform could not give one.
struct SettingsFolders {
  std::optional<std::filesystem::path> home;      // the user's home folder
  std::optional<std::filesystem::path> app_data;  // the application data folder
};

// The folders of this process: home_dir() and app_data_dir().
SettingsFolders system_settings_folders();

// In test mode the absolute, UTF-8 TAMBRIX_CONFIG_PATH (never the normal place); otherwise
// config.json in the application data folder. "quellora:startup_failed" when neither is usable.
Result<std::filesystem::path> config_path(const SettingsFolders& folders);

// The settings path with its extension replaced by "json.tmp".
std::filesystem::path config_temp_path(const std::filesystem::path& config);
// The file every host locks while it saves the settings: the path with ".lock" added.
std::filesystem::path config_lock_path(const std::filesystem::path& config);
// Where a settings file that does not load is kept: the path with ".bak" added, and for later
// backups beside an existing one also "." and the number (1, 2, ...).
std::filesystem::path config_backup_path(const std::filesystem::path& config, unsigned number = 0);

// A fresh record holds paths inside the home folder (its working folder) and the data folder
// (the Relay's state file), and the settings file is UTF-8 text: when either folder's path is
// not valid UTF-8, no fresh record can be saved. Names that folder ("home folder" or "data
// folder"); none when both paths are valid UTF-8 or unknown.
std::optional<std::string_view> folder_unfit_for_settings(const SettingsFolders& folders);

// A fresh record (placeholder device id, ~/Quellora, official origin). Writes nothing.
Result<RelayConfig> default_relay_config(const SettingsFolders& folders);

// How long a save waits for another host's save of the same file (the lock file) before it
// fails with the save error. A save takes milliseconds; a holder that never lets go must not
// hold a command, nor whatever waits behind the settings mutex, for good.
inline constexpr std::chrono::milliseconds kSettingsLockPatience{3000};
// The start-up runs on the main thread, where a first-start save must not hold the window
// back: it waits only this long, and the host goes on with the record in memory.
inline constexpr std::chrono::milliseconds kStartupSettingsLockPatience{250};

// The stored record. A missing file gives a fresh record, saved after its working folder is
// made; a record on the legacy official origin is moved to the official one and saved. Such a
// save waits at most `patience` for the lock file. The file is parsed again only when its
// identity, size or times changed since it was last read (or it changed just before that
// reading); the record is validated every time.
Result<RelayConfig> load_config(const SettingsFolders& folders,
                                std::chrono::milliseconds patience = kSettingsLockPatience);

// The record the settings file holds as load_config would answer it, but read only: nothing is
// written, made or moved, and no lock is waited for. None when the file is missing or cannot be
// read, or its record does not load.
std::optional<RelayConfig> stored_config(const SettingsFolders& folders);

// How long before its reading a file must have last changed for its parsed record to be kept
// (two seconds; tests set zero so that every reading is kept).
void set_settings_reuse_margin_for_testing(std::chrono::nanoseconds margin);

// Validates, then replaces the file atomically (mode 0600). Waits at most `patience` for the
// lock file; "quellora:settings_save_failed" when it stays taken.
Status save_config(const SettingsFolders& folders, const RelayConfig& config,
                   std::chrono::milliseconds patience = kSettingsLockPatience);

// Any file-system failure while saving is reported as "quellora:settings_save_failed".
Error settings_save_error(const std::error_code& cause);

}  // namespace quellora
