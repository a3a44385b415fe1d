// The close hook of the window "main": closing hides the window while the user can get it
// back (tray icon or taskbar entry), and otherwise keeps it open and reports why.
#pragma once

#include "platform/run_event.h"

namespace quellora {

class AppHandle;

// Main thread. Every close request of "main" is prevented and sends `desktop-window-hidden`;
// failures are reported from the blocking pool as "quellora:window_failed".
void on_main_window_event(AppHandle& app, WindowEvent& event);

}  // namespace quellora
