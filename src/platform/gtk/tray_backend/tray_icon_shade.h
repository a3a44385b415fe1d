// Keeps the tray icon readable on its panel. A StatusNotifier host is handed the symbolic icon
// from an icon folder of its own (hosts that recolour symbolic icons tint it); the folder's copy
// is drawn in the shade the GTK theme's panel needs (light on a dark theme), for hosts that show
// it as it is. In an XEmbed tray, which never recolours, the icon is a bitmap file in the shade
// that stands out against the pixels of the panel right behind it, looked at again whenever the
// icon is drawn. Both follow changes of the theme. The files are the build's drawings.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <string>

#include "core/result.h"

namespace quellora::gtk {

struct TrayIconStart {
  std::string icon_name;
  std::string theme_path;
};

// Writes the icon folder `dir` (any thread); answers what to make the indicator with.
Result<TrayIconStart> prepare_tray_icon_folders(const std::filesystem::path& dir);

// Follows the theme and the panel for `indicator`, made from prepare_tray_icon_folders(dir);
// main thread, once per indicator.
void follow_tray_icon_shade(AppIndicator* indicator, const std::filesystem::path& dir);

}  // namespace quellora::gtk
