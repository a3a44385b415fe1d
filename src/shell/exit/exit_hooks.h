// What the exit paths need of the Relay supervision: stopping the Relay for good and writing
// the lifecycle log. Kept behind one replaceable record so the protocol is tested against a
// scripted stop.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace quellora {

class AppHandle;
class AppState;

struct ExitHooks {
  // Cancels a scheduled restart or ends the running Relay; "quellora:relay_stop_failed".
  std::function<Status(AppHandle&, AppState&)> stop_relay_for_exit;
  // Records `event` ("desktop_exit_requested", "desktop_exited") with the exit code, if any.
  std::function<void(AppHandle&, std::string_view event, std::optional<int> exit_code)>
      record_lifecycle_event;
};

// The hooks in force; the defaults reach the Relay supervision.
ExitHooks& exit_hooks();

// Replaces the hooks for the lifetime of this object (tests).
class ScopedExitHooks {
 public:
  explicit ScopedExitHooks(ExitHooks hooks);
  ~ScopedExitHooks();
  ScopedExitHooks(const ScopedExitHooks&) = delete;
  ScopedExitHooks& operator=(const ScopedExitHooks&) = delete;

 private:
  ExitHooks saved_;
};

}  // namespace quellora
