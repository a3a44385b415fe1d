#include "shell/exit/quit.h"

#include <limits>

#include "commands/command_args.h"
#include "core/scope_exit.h"
#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "shell/exit/exit_hooks.h"
#include "shell/report_error.h"

namespace quellora {

Status stop_for_exit_then(AppHandle& app, AppState& state,
                          const std::function<void()>& final_action) {
  if (Status begun = state.begin_stop_for_exit(); !begun.ok()) return begun;
  return finish_stop_for_exit(app, state, final_action);
}

Status finish_stop_for_exit(AppHandle& app, AppState& state,
                            const std::function<void()>& final_action) {
  ScopeExit stop_unwound([&] {
    state.end_stop_for_exit(false);
    // Reported as a failed stop if it can be; the exception that ended the stop goes on to
    // the task's runner either way.
    try {
      report_error(app, state, error_code("relay_stop_failed").text);
    } catch (...) {
    }
  });
  Status stopped = exit_hooks().stop_relay_for_exit(app, state);
  stop_unwound.release();
  if (!stopped.ok()) {
    state.end_stop_for_exit(false);
    report_error_str(app, state, stopped.error_text());
    return stopped;
  }
  // relay_stopped is set before stop_in_flight is cleared, so the exit request that the final
  // action produces finds the Relay stopped and goes ahead.
  state.end_stop_for_exit(true);
  // No exit was asked for: the host runs on with the Relay stopped, and a later quit asks again.
  ScopeExit exit_unwound([&state] { state.end_stop_for_exit(false); });
  final_action();
  exit_unwound.release();
  return {};
}

Status quit_app(AppState& state, AppHandle& app) {
  return stop_for_exit_then(app, state, [&app] { app.request_exit(0); });
}

Status restart_command(AppHandle& app, AppState& state) {
  return stop_for_exit_then(app, state, [&app] { app.request_restart(); });
}

Status exit_command(AppHandle& app, AppState& state, int code) {
  return stop_for_exit_then(app, state, [&app, code] { app.request_exit(code); });
}

Result<int> read_exit_code(const nlohmann::json& args) {
  CommandArgs reader("exit", args);
  auto value = reader.value("code");
  if (!value.ok()) return value.error();
  const nlohmann::json& code = **value;
  if (!code.is_number_integer()) return reader.error("code", "expected an integer");
  if (code.is_number_unsigned()) {
    if (code.get<std::uint64_t>() > 255) return reader.error("code", "expected 0 to 255");
    return static_cast<int>(code.get<std::uint64_t>());
  }
  const std::int64_t n = code.get<std::int64_t>();
  if (n < 0 || n > 255) return reader.error("code", "expected 0 to 255");
  return static_cast<int>(n);
}

bool process_plugin_handler(AppHandle& app, std::string_view command, const nlohmann::json& args,
                            Responder respond) {
  const bool is_restart = command == "restart";
  if (!is_restart && command != "exit") return false;
  auto state = app_state_arg(app, command);
  if (!state.ok()) {
    respond(state.error());
    return true;
  }
  std::optional<int> code;
  if (!is_restart) {
    auto read = read_exit_code(args);
    if (!read.ok()) {
      respond(read.error());
      return true;
    }
    code = *read;
  }
  // The stop waits for the Relay to end: never on the main thread.
  app.spawn_blocking([&app, state = state.value(), code, respond = std::move(respond)] {
    Status done = code ? exit_command(app, *state, *code) : restart_command(app, *state);
    if (done.ok())
      respond(std::string("null"));
    else
      respond(done.error());
  });
  return true;
}

}  // namespace quellora
