// Whether a tray host would show our icon: a StatusNotifier host registered with the watcher
// on the session bus, or an XEmbed tray manager owning the system-tray selection.
#pragma once

namespace quellora::gtk {

// Asked afresh: a call on the session bus and a look at the X selection, on the main thread.
bool status_notifier_host_present();
bool xembed_tray_manager_present();

// Main thread, once the display is open: asks both once, then follows them from the tray
// hosts' own announcements (the watcher's name and host signals, the tray manager's
// MANAGER message and the end of its window). Later calls do nothing.
void follow_tray_hosts();
// The followed answer (either host present), readable on any thread without asking anyone;
// false before follow_tray_hosts.
bool followed_tray_host_present();
// Records a fresh answer of both questions (main thread).
void note_tray_hosts(bool status_notifier_host, bool xembed_manager);

}  // namespace quellora::gtk
