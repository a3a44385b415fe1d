// The window's three Relay commands. Each answers the Relay status as JSON text (the same
// record the relay-status event carries) or an error text "quellora:<code>".
#pragma once

#include <memory>
#include <string>

#include "core/result.h"

namespace quellora {

class AppHandle;
class AppState;

// ensure_relay_running for the window (it never holds the settings guard).
Result<std::string> start_relay(AppHandle& app, const std::shared_ptr<AppState>& state);
// stop_relay_process.
Result<std::string> stop_relay(AppHandle& app, const std::shared_ptr<AppState>& state);
// The current status; changes nothing.
Result<std::string> get_relay_snapshot(AppState& state);

}  // namespace quellora
