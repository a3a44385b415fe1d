// The folders the settings file needs, as the host resolves them.
#pragma once

#include "core/settings/settings_file.h"

namespace quellora {

class HostFolders;

// The home folder of this process and the handle's application data folder (none when the
// handle cannot give one).
SettingsFolders app_settings_folders(const HostFolders& app);

}  // namespace quellora
