// The host's own ways to end: the tray's quit, and the restart and exit commands of the
// "process" plug-in. Each first stops the Relay for exit, exactly once however many requests
// arrive; a failed stop leaves the host running and able to try again.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "core/result.h"

namespace quellora {

class AppHandle;
class AppState;

// The shared protocol: refuses with "quellora:relay_stop_failed" while a stop for exit is in
// flight or after one succeeded; otherwise stops the Relay and, on success, runs `final_action`.
// A failed stop clears both quit flags, is reported (log and `relay-status`) and answered.
Status stop_for_exit_then(AppHandle& app, AppState& state,
                          const std::function<void()>& final_action);

// The rest of the protocol, for a caller that has begun the stop (begin_stop_for_exit): stops
// the Relay and ends the stop. A stop that an exception ends counts as a failed one, and a
// final action that an exception ends leaves the host running with both flags clear, so no
// failure leaves the quit, its shortcut and the exit signals refused for good.
Status finish_stop_for_exit(AppHandle& app, AppState& state,
                            const std::function<void()>& final_action);

// The tray's quit: exit with status 0. Runs on the blocking pool.
Status quit_app(AppState& state, AppHandle& app);

// The command bodies; their final actions are the desktop's restart and exit.
Status restart_command(AppHandle& app, AppState& state);
Status exit_command(AppHandle& app, AppState& state, int code);

// Reads the `exit` command's `code`: a JSON integer within 0 to 255 (only the low 8 bits of a
// status survive on Linux, so 256 would report success).
Result<int> read_exit_code(const nlohmann::json& args);

// The "process" plug-in: answers false for a name other than `restart` and `exit`; otherwise
// runs the body on the blocking pool and answers through `respond` (null on success).
bool process_plugin_handler(AppHandle& app, std::string_view command, const nlohmann::json& args,
                            Responder respond);

}  // namespace quellora
