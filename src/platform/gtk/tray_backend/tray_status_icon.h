// The status icon an AppIndicator shows in an XEmbed tray, made as AppIndicator's own fallback
// makes it (named and titled after the indicator, following its status and icons, opening its
// menu) but named before its tray window exists. AppIndicator names a status icon that is
// already on screen, so GTK builds the tray window a second time while the first one's resize is
// still pending; GTK carries that resize over to the new window, which then releases an update
// freeze it never took ("Gdk-CRITICAL … gdk_window_thaw_toplevel_updates").
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace quellora::gtk {

// A new status icon for `indicator`, shown unless the indicator is passive; main thread.
GtkStatusIcon* make_tray_status_icon(AppIndicator* indicator);

// Undoes make_tray_status_icon when the indicator moves to a StatusNotifier host: the icon
// stops following the indicator, leaves the tray and is released.
void drop_tray_status_icon(AppIndicator* indicator, GtkStatusIcon* icon);

}  // namespace quellora::gtk
