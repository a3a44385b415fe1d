// keep-awake.json beside the settings file: the mode and whether to prevent the automatic
// lock, read once at start-up and rewritten atomically on every change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/settings/settings_file.h"
#include "shell/keep_awake/keep_awake_status.h"

namespace quellora {

inline constexpr std::string_view kKeepAwakeFileName = "keep-awake.json";

struct KeepAwakePreferences {
  KeepAwakeMode mode = KeepAwakeMode::off;
  bool prevent_lock = false;
  bool operator==(const KeepAwakePreferences&) const = default;
};

struct LoadedKeepAwakePreferences {
  KeepAwakePreferences preferences;
  bool save_error = false;  // the file could not be read or understood, or there is no path
};

// The settings path with its last component replaced by "keep-awake.json"; none when the
// settings path cannot be formed.
std::optional<std::filesystem::path> keep_awake_preferences_path(const SettingsFolders& folders);

// The file's content read as preferences: an object or array of the mode and prevent_lock,
// or a bare mode. None when it is none of these.
std::optional<KeepAwakePreferences> parse_keep_awake_preferences(std::string_view text);

// A missing file is the normal first start (defaults, no error); every other problem gives
// the defaults with the save-error flag.
LoadedKeepAwakePreferences load_keep_awake_preferences(
    const std::optional<std::filesystem::path>& path);

// The compact object with "mode" first, as written.
std::string keep_awake_preferences_text(const KeepAwakePreferences& preferences);

// Writes the file through an exclusive temporary sibling, flushed and renamed over it; the old
// file stays intact on any failure. "quellora:keep_awake_failed".
Status save_keep_awake_preferences(const std::filesystem::path& path,
                                   const KeepAwakePreferences& preferences);

}  // namespace quellora
