// What a click on a keep-awake item of the tray menu does (on a pool thread).
#pragma once

#include <string>

namespace quellora {

class AppHandle;

inline constexpr const char* kPreventAutomaticLockId = "prevent_automatic_lock";

// Acts on the three mode ids and `prevent_automatic_lock`: saves and applies the choice,
// refreshes the submenu, tells the window and shows a message when something went wrong.
// Answers false, doing nothing, for any other id.
bool handle_keep_awake_menu_event(AppHandle& app, const std::string& id);

}  // namespace quellora
