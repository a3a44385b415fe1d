/*
 * Holds one process-wide set of replaceable exit actions, filled on first use with the real Relay
 * stop and lifecycle log. A scoped object swaps in another set and puts the former back when it
 * ends.
 */
#include "shell/exit/exit_hooks.h"

#include <utility>

#include "platform/app_handle.h"
#include "relay/lifecycle_log.h"
#include "relay/stop_relay.h"

namespace quellora {
namespace {

ExitHooks default_hooks() {
  ExitHooks hooks;
  hooks.stop_relay_for_exit = [](AppHandle&, AppState& state) {
    return stop_relay_for_exit(state);
  };
  // Host exit records carry generation 0 and no Relay pid.
  hooks.record_lifecycle_event = [](AppHandle& app, std::string_view event,
                                    std::optional<int> exit_code) {
    record_lifecycle_event(app, event, 0, std::nullopt, exit_code);
  };
  return hooks;
}

}  // namespace

ExitHooks& exit_hooks() {
  static ExitHooks hooks = default_hooks();
  return hooks;
}

// Nested scopes must end in reverse order, since each one restores the set it found.
ScopedExitHooks::ScopedExitHooks(ExitHooks hooks) : saved_(std::exchange(exit_hooks(), hooks)) {}
ScopedExitHooks::~ScopedExitHooks() {
  exit_hooks() = std::move(saved_);
}

}  // namespace quellora
