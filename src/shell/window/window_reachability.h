// Whether the window may be hidden: only while the tray icon is there to bring it back (a
// hidden window has no taskbar entry). The window-hide recovery flag says a tray decoration
// (or the regular policy) was confirmed; the fallback turns the host into a regular
// application, whose window stays in the taskbar while it is shown or minimised.
#pragma once

#include <memory>

namespace quellora {

class AppHandle;
class AppState;
class WindowControl;

bool window_hide_recovery(AppState& state);
void set_window_hide_recovery(AppState& state, bool value);
// flag = flag || value; answers the new flag.
bool merge_window_hide_recovery(AppState& state, bool value);

// Whether a tray host shows our icon; false when there is no tray. Waits for the main thread.
bool tray_icon_visible(AppHandle& app);

// The flag is set and the tray icon is visible.
bool window_reachable_after_hide(AppHandle& app, AppState& state);

// Clears the flag, asks for the regular policy and, when the desktop accepted it, posts
// restore_window_reachability to the main thread.
void window_hide_fallback(AppHandle& app, const std::shared_ptr<AppState>& state);
// Main thread: merges the real policy into the flag.
void restore_window_reachability(WindowControl& app, AppState& state);
// Main thread, after a failed reveal: falls back unless the window is still reachable.
void check_window_hide_recovery(AppHandle& app, const std::shared_ptr<AppState>& state);
// Main thread, after the start-up fallback set the regular policy: merges the policy into the
// flag and reports "quellora:startup_failed" from the pool when it still is not reachable.
void setup_reachability_check(AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace quellora
