// The tray's AppIndicator, made to tell when it docks into an XEmbed tray instead of a
// StatusNotifier host: it then shows a GTK status icon (made as tray_status_icon.h says), which
// needs the tooltip and the icon's shade given to it directly.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <string>
#include <vector>

namespace quellora::gtk {

// Called on the main thread with the new status icon when the indicator falls back to the
// XEmbed tray, and with null when it moves back to a StatusNotifier host.
using FallbackChanged = std::function<void(GtkStatusIcon* icon)>;

// A new indicator, active in the application-status category.
AppIndicator* make_tray_indicator(const char* id, const char* icon_name, const char* theme_path);

// The status icon the indicator shows in an XEmbed tray, or null while a StatusNotifier host
// shows it (or before it has docked anywhere).
GtkStatusIcon* tray_fallback_icon(AppIndicator* indicator);

// Adds a callback for later changes; main thread.
void add_tray_fallback_listener(AppIndicator* indicator, FallbackChanged callback);

// Names the image file the XEmbed status icon is made with, asked each time just before the
// indicator falls back: made from the indicator's icon name, the status icon would load the
// symbolic SVG through the icon theme, and with it the SVG library. Main thread.
void set_tray_fallback_icon_file(AppIndicator* indicator, std::function<std::string()> file);

}  // namespace quellora::gtk
