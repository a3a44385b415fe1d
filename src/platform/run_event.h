// Events the event loop hands to the host: run events (links, reopen, exit) and events of
// the main window. The handlers may prevent an exit or a close through the event itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quellora {

struct RunEvent {
  enum class Kind {
    Opened,         // links the system asks the host to open
    Reopen,         // the host was opened again while it runs
    ExitRequested,  // the loop is asked to end; may be prevented
    Exit,           // the loop ends; nothing can be prevented any more
  };

  Kind kind = Kind::Reopen;
  std::vector<std::string> urls;  // Opened
  std::optional<int> exit_code;   // ExitRequested: absent when the host did not ask itself
  bool exit_prevented = false;    // ExitRequested: set by a handler to hold the exit back

  void prevent_exit() { exit_prevented = true; }
};

// What the event loop does with a request to end with `code`: `handler` sees the request and
// may hold it back; otherwise it sees the exit, and then `leave` ends the loop. `leave` runs
// however the exit's handler ends: the quit flags say the host is leaving by then, and nothing
// would ask again. Answers whether the loop is left.
bool deliver_exit_request(const std::function<void(RunEvent&)>& handler, std::optional<int> code,
                          const std::function<void()>& leave);

struct WindowEvent {
  enum class Kind { CloseRequested, Other };

  Kind kind = Kind::Other;
  std::string window_label;
  bool close_prevented = false;  // CloseRequested: set by a handler to keep the window

  void prevent_close() { close_prevented = true; }
};

}  // namespace quellora
