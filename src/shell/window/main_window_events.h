// The close hook of the window "main": closing hides the window while a tray icon is there to
// bring it back, and otherwise minimises it into the taskbar.
#pragma once

#include "platform/run_event.h"

namespace quellora {

class AppHandle;

// Main thread. Every close request of "main" is prevented and sends `desktop-window-hidden`;
// failures are reported from the blocking pool as "quellora:window_failed".
void on_main_window_event(AppHandle& app, WindowEvent& event);

// Main thread: Ctrl+Q in the focused window quits like the tray's quit item, through the same
// path (stopping the Relay first, exactly once however often it is pressed).
void on_quit_shortcut(AppHandle& app);

}  // namespace quellora
