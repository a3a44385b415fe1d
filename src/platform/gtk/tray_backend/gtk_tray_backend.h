// The tray on GTK 3 and Ayatana AppIndicator: GTK menu items behind TrayMenuItem, one
// AppIndicator behind TrayIcon. Items may be changed from any thread; the change is handed to
// the main thread and waited for.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/tray.h"

namespace quellora::gtk {

// `icon_dir` is where the icon picture is written for AppIndicator to load.
std::unique_ptr<TrayBackend> make_gtk_tray_backend(std::filesystem::path icon_dir);
// The same with the icon in `tray_icon_dir()`.
std::unique_ptr<TrayBackend> make_gtk_tray_backend();

// "tray-icon" in "$XDG_RUNTIME_DIR/app.quellora.desktop" when the runtime folder is usable,
// else in the data folder.
std::filesystem::path tray_icon_dir();

}  // namespace quellora::gtk
