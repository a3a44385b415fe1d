// Where the host keeps its own files on Linux, by the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quellora {

inline constexpr std::string_view kAppIdentifier = "app.quellora.desktop";

// Settings, vault and the Relay's files: $XDG_DATA_HOME/app.quellora.desktop, where an unset
// or relative XDG_DATA_HOME means ~/.local/share. None when no home folder is known.
std::optional<std::filesystem::path> app_data_dir();

// Diagnostics: $XDG_STATE_HOME/app.quellora.desktop/logs, with ~/.local/state by default.
std::optional<std::filesystem::path> diagnostics_dir();

// The user's configuration folder: $XDG_CONFIG_HOME, with ~/.config by default.
std::optional<std::filesystem::path> user_config_dir();

// The user's runtime folder, $XDG_RUNTIME_DIR; none when the variable is unset or not an
// absolute path (a relative one would land in whatever folder the host was started from).
std::optional<std::filesystem::path> user_runtime_dir();

}  // namespace quellora
