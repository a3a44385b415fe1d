/*
 * Takes the system's settings folders but lets the host alone decide app_data, clearing it when
 * that lookup fails.
 */
#include "core/state/settings_folders.h"

#include "core/host_folders.h"

namespace quellora {

SettingsFolders app_settings_folders(const HostFolders& app) {
  SettingsFolders folders = system_settings_folders();
  auto data = app.app_data_dir();
  folders.app_data = data.ok() ? std::optional<std::filesystem::path>(*data) : std::nullopt;
  return folders;
}

}  // namespace quellora
