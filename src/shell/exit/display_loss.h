// Leaving after the X display was lost. The display's I/O error handler cannot return to the
// main loop (the toolkit cannot go on without its display), so the stop for exit and the exit
// records happen here, before the process ends.
#pragma once

#include <chrono>

namespace quellora {

class AppHandle;

// Stops the Relay for exit and writes "desktop_exit_requested" and "desktop_exited" with the
// status 1, waiting at most `limit` for all of it; never returns: the process ends with
// status 1. Runs on whichever thread met the error; the work runs on a thread of its own so
// a stop that hangs cannot keep the process alive past the limit.
[[noreturn]] void leave_after_display_loss(AppHandle& app, std::chrono::milliseconds limit);

}  // namespace quellora
