// Bringing the main window forward for requests from outside the window: a second launch,
// a reopen, a desktop-login link. Such a request may arrive before the shared state exists;
// it then leaves the present-request flag set, and the start-up sequence shows the window.
#pragma once

#include <string>
#include <vector>

namespace quellora {

class AppHandle;

// Runs on the blocking pool. Failures once the state exists are reported (log and
// `relay-status`) and the window-hide check is posted to the main thread; an earlier failure
// is left to the start-up sequence.
void present_main_window(AppHandle& app);

// The present-request flag, taken and cleared in one step; the start-up sequence calls this.
bool take_present_request();

// The running host's handler of a later launch: unless one argument is exactly
// "--background", brings the window forward on the blocking pool. `cwd` is not used.
void on_second_instance(AppHandle& app, std::vector<std::string> argv, std::string cwd);

}  // namespace quellora
