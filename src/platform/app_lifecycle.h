// Ending the application's event loop: an exit, or an exit followed by a new start.
#pragma once

namespace quellora {

class AppLifecycle {
 public:
  virtual ~AppLifecycle() = default;

  // Asks the event loop to end with `code`; the request passes the run-event handler first.
  virtual void request_exit(int /*code*/) {}
  // Ends the event loop like an exit with status 0, then starts the host again.
  virtual void request_restart() {}
};

}  // namespace quellora
