// Whether a tray host would show our icon: a StatusNotifier host registered with the watcher
// on the session bus, or an XEmbed tray manager owning the system-tray selection.
#pragma once

namespace quellora::gtk {

bool status_notifier_host_present();
bool xembed_tray_manager_present();

}  // namespace quellora::gtk
