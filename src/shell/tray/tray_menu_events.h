// What a click on a tray menu item does. The callback runs on the main thread and only hands
// the id to the blocking pool, where window changes and stopping the Relay run.
#pragma once

#include <functional>
#include <string>

namespace quellora {

class AppHandle;

// The menu-event callback installed on the tray icon.
std::function<void(const std::string& id)> tray_menu_event_callback(AppHandle& app);

// One click, on a pool thread. Unknown ids are ignored without a log entry.
void handle_tray_menu_event(AppHandle& app, const std::string& id);

}  // namespace quellora
