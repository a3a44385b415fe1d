/*
 * Puts together the host's per-user folder paths from the XDG variables, with a default under the
 * home folder for data, configuration and state.
 */
#include "core/app_folders.h"

#include <cstdlib>

#include "core/user_folders.h"

namespace quellora {
namespace {

// The base-directory rules ignore a relative value, as if it were unset.
std::optional<std::filesystem::path> absolute_env_path(const char* variable) {
  // An empty value fails this test too, since its first character is the terminator.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_base(const char* variable,
                                              const std::filesystem::path& fallback) {
  if (auto value = absolute_env_path(variable)) return value;
  // Home is looked up only when the variable gives nothing, so an absolute variable is enough
  // without it. With XDG_DATA_HOME set to data and home at /home/u, the base is
  // /home/u/.local/share.
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> user_config_dir() {
  return xdg_base("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_runtime_dir() {
  return absolute_env_path("XDG_RUNTIME_DIR");
}

std::optional<std::filesystem::path> diagnostics_dir() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier / "logs";
}

}  // namespace quellora
