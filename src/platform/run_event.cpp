/*
 * Asks the handler first and tells it second, with a fresh event each time, all on the calling
 * thread.
 */
#include "platform/run_event.h"

#include "core/scope_exit.h"

namespace quellora {

bool deliver_exit_request(const std::function<void(RunEvent&)>& handler, std::optional<int> code,
                          const std::function<void()>& leave) {
  RunEvent request;
  request.kind = RunEvent::Kind::ExitRequested;
  request.exit_code = code;
  handler(request);
  if (request.exit_prevented) return false;
  // Set up before the handler sees Exit, so that an exception there cannot skip `leave`.
  ScopeExit left([&leave] { leave(); });
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  handler(exit);
  return true;
}

}  // namespace quellora
