#include "commands/router.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "account/browser_pairing_complete.h"
#include "account/instance_switch.h"
#include "commands/command_args.h"
#include "commands/command_bodies.h"
#include "commands/config_arg.h"
#include "core/settings/relay_config_json.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state/settings_folders.h"
#include "core/unicode_text.h"
#include "platform/app_handle.h"
#include "runtime/runtime.h"

namespace quellora {
namespace {

enum class Kind { main_thread, task };

// One call while its arguments are read.
class Call {
 public:
  Call(AppHandle& app, std::string_view command, const nlohmann::json& args)
      : app(app), command(command), args(command, args) {}

  Result<StatePtr> state() const { return app_state_arg(app, command); }

  // For a main-thread command whose last step waits for an outside program: the step is kept
  // for the router to run off the main thread. What this returns is never sent.
  CommandResult finish_off_main_thread(DeferredCommandResult body) {
    if (!body) return body.error();
    last_step = std::move(body).value();
    return std::string("null");
  }

  AppHandle& app;
  std::string_view command;
  CommandArgs args;
  CommandStep last_step;
};

using Body = std::function<CommandResult()>;

// What a handler makes of a call: the answer, or, for a locking command whose arguments are
// read, the body that runs once the async lock of `state` is its own.
struct Outcome {
  Outcome(CommandResult answer) : answer(std::move(answer)) {}
  Outcome(Error error) : answer(std::move(error)) {}
  Outcome(StatePtr state, Body body) : state(std::move(state)), locked_body(std::move(body)) {}

  std::optional<CommandResult> answer;
  StatePtr state;
  Body locked_body;
};

using Handler = Outcome (*)(Call&);

struct Route {
  std::string_view name;
  Kind kind;
  Handler run;
};

// Shorthands for the handlers below: each reads its arguments in the body's parameter order
// and stops at the first failure.
// NOLINTBEGIN(bugprone-macro-parentheses): `var` names a variable, it is no expression
#define TRY_ASSIGN(var, expr)                 \
  auto var##_read = (expr);                   \
  if (!var##_read) return var##_read.error(); \
  auto var = std::move(var##_read).value()
// NOLINTEND(bugprone-macro-parentheses)

Result<RelayConfig> config_in(Call& c, std::string_view key, const nlohmann::json& value) {
  auto config = read_config_arg(value);
  if (!config) return c.args.error(key, config.error_text());
  return config;
}

Result<AgentProvider> provider_arg(Call& c) {
  auto value = c.args.value("provider");
  if (!value) return value.error();
  auto provider = read_agent_provider_arg(**value);
  if (!provider) return c.args.error("provider", provider.error_text());
  return provider;
}

template <class T>
Result<T> input_arg(Call& c, Result<T> (*reader)(const nlohmann::json&)) {
  auto value = c.args.value("input");
  if (!value) return value.error();
  auto input = reader(**value);
  if (!input) return c.args.error("input", input.error_text());
  return input;
}

// A locking command's body with its decoded arguments, to run once the lock is granted. The
// body names the role of the application handle it uses.
template <class Role, class... Args>
Outcome under_lock(Call& c, const StatePtr& state,
                   CommandResult (*body)(Role&, const StatePtr&, Args...),
                   std::decay_t<Args>... args) {
  return Outcome(state, [&app = c.app, state, body, ... args = std::move(args)]() mutable {
    return body(app, state, std::move(args)...);
  });
}

// ---- handlers, in the order of the route table ----

Outcome h_get_bootstrap(Call& c) {
  TRY_ASSIGN(state, c.state());
  return get_bootstrap_command(c.app, state);
}

Outcome h_save_settings(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, c.args.value("input"));
  if (!input->is_object()) return c.args.error("input", "invalid type, expected an object");
  const auto member = input->find("config");
  if (member == input->end()) return c.args.error("input", "missing field `config`");
  TRY_ASSIGN(config, config_in(c, "input", *member));
  return under_lock(c, state, &save_settings_command, std::move(config));
}

Outcome h_validate_config(Call& c) {
  TRY_ASSIGN(value, c.args.value("config"));
  TRY_ASSIGN(config, config_in(c, "config", *value));
  return validate_config_command(config);
}

Outcome h_set_ui_language(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(language, c.args.text("language"));
  return under_lock(c, state, &set_ui_language_command, std::move(language));
}

Outcome h_set_update_available(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(available, c.args.boolean("available"));
  return set_update_available_command(c.app, state, available);
}

Outcome h_set_launch_at_login(Call& c) {
  TRY_ASSIGN(enabled, c.args.boolean("enabled"));
  return set_launch_at_login_command(c.app, enabled);
}

Outcome h_get_keep_awake_status(Call& c) {
  return get_keep_awake_status_command(c.app);
}

Outcome h_set_prevent_automatic_lock(Call& c) {
  TRY_ASSIGN(enabled, c.args.boolean("enabled"));
  return set_prevent_automatic_lock_command(c.app, enabled);
}

Outcome h_show_main_window(Call& c) {
  return show_main_window_command(c.app);
}

Outcome h_open_public_page(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(destination, c.args.text("destination"));
  TRY_ASSIGN(language, c.args.text("language"));
  return c.finish_off_main_thread(
      open_public_page_command(c.app, state, std::move(destination), std::move(language)));
}

Outcome h_open_relay_web(Call& c) {
  TRY_ASSIGN(state, c.state());
  return c.finish_off_main_thread(open_relay_web_command(c.app, state));
}

Outcome h_open_pairing_page(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(pairing_id, c.args.text("pairingId"));
  return c.finish_off_main_thread(open_pairing_page_command(c.app, state, std::move(pairing_id)));
}

Outcome h_open_desktop_login_page(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(request_id, c.args.text("requestId"));
  return c.finish_off_main_thread(
      open_desktop_login_page_command(c.app, state, std::move(request_id)));
}

Outcome h_open_file_access_settings(Call& c) {
  return c.finish_off_main_thread(open_file_access_settings_command(c.app));
}

Outcome h_start_relay(Call& c) {
  TRY_ASSIGN(state, c.state());
  return start_relay_command(c.app, state);
}

Outcome h_stop_relay(Call& c) {
  TRY_ASSIGN(state, c.state());
  return stop_relay_command(c.app, state);
}

Outcome h_get_relay_snapshot(Call& c) {
  TRY_ASSIGN(state, c.state());
  return get_relay_snapshot_command(state);
}

Outcome h_get_exit_diagnostic_report(Call& c) {
  TRY_ASSIGN(state, c.state());
  return get_exit_diagnostic_report_command(c.app, state);
}

Outcome h_feedback_request(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(action, c.args.text("action"));
  TRY_ASSIGN(submission, c.args.optional_text("submission"));
  return feedback_request_command(c.app, state, std::move(action), std::move(submission));
}

Outcome h_clear_secret(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(name, c.args.text("kind"));
  const std::optional<SecretKind> kind = parse_secret_kind(name);
  if (!kind) {
    return c.args.error("kind", "unknown variant `" + escaped_excerpt(name, kMaxQuotedBytes) +
                                    "`, expected `device_token` or `e2ee_key`");
  }
  return under_lock(c, state, &clear_secret_command, *kind);
}

Outcome h_logout(Call& c) {
  TRY_ASSIGN(state, c.state());
  return under_lock(c, state, &logout_command);
}

Outcome h_probe_instance(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(server_url, c.args.text("serverUrl"));
  return probe_instance_command(c.app, state, std::move(server_url));
}

Outcome h_switch_instance(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(server_url, c.args.text("serverUrl"));
  TRY_ASSIGN(previous, c.args.text("previousServerUrl"));
  TRY_ASSIGN(confirmed, c.args.boolean("confirmed"));
  // A request that can never go ahead is refused without waiting for the lock.
  if (Result<std::string> origin = switch_request_origin(server_url, confirmed); !origin) {
    return origin.error();
  }
  return under_lock(c, state, &switch_instance_command, std::move(server_url), std::move(previous),
                    confirmed);
}

Outcome h_complete_pairing(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, input_arg(c, &read_complete_pairing_input));
  return under_lock(c, state, &complete_pairing_command, std::move(input));
}

Outcome h_complete_desktop_login(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, input_arg(c, &read_complete_desktop_login_input));
  return under_lock(c, state, &complete_desktop_login_command, std::move(input));
}

Outcome h_abandon_desktop_login(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(device_token, c.args.text("deviceToken"));
  TRY_ASSIGN(server_url, c.args.text("serverUrl"));
  return under_lock(c, state, &abandon_desktop_login_command, std::move(device_token),
                    std::move(server_url));
}

Outcome h_start_browser_pairing(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, input_arg(c, &read_start_browser_pairing_input));
  return under_lock(c, state, &start_browser_pairing_command, std::move(input));
}

Outcome h_cancel_browser_pairing(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(pairing_id, c.args.text("pairingId"));
  TRY_ASSIGN(server_url, c.args.text("serverUrl"));
  return under_lock(c, state, &cancel_browser_pairing_command, std::move(pairing_id),
                    std::move(server_url));
}

Outcome h_complete_browser_pairing(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, input_arg(c, &read_complete_browser_pairing_input));
  note_browser_pairing_completion_entered();
  return under_lock(c, state, &complete_browser_pairing_command, std::move(input));
}

Outcome h_list_browser_authorizations(Call& c) {
  TRY_ASSIGN(state, c.state());
  return list_browser_authorizations_command(c.app, state);
}

Outcome h_revoke_browser_authorization(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(browser_id, c.args.text("browserId"));
  return under_lock(c, state, &revoke_browser_authorization_command, std::move(browser_id));
}

Outcome h_get_agent_availability(Call& c) {
  TRY_ASSIGN(state, c.state());
  return get_agent_availability_command(c.app, state);
}

Outcome h_install_agent(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(provider, provider_arg(c));
  return install_agent_command(c.app, state, provider);
}

// Needs no shared state: before the start-up manages it, the settings on disk (or none) say
// where the agent's program is.
Outcome h_open_agent_login(Call& c) {
  TRY_ASSIGN(provider, provider_arg(c));
  auto state = c.state();
  const RelayConfig config =
      state ? (*state)->config_snapshot()
            : stored_config(app_settings_folders(c.app)).value_or(RelayConfig{});
  return open_agent_login_command(c.app, config, provider);
}

Outcome h_select_workspace(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(current, c.args.text("current"));
  TRY_ASSIGN(language, c.args.text("language"));
  return select_workspace_command(c.app, state, std::move(current), std::move(language));
}

Outcome h_request_workspace_access(Call& c) {
  TRY_ASSIGN(state, c.state());
  return request_workspace_access_command(c.app, state);
}

Outcome h_retry_file_access(Call& c) {
  TRY_ASSIGN(state, c.state());
  return retry_file_access_command(c.app, state);
}

#undef TRY_ASSIGN

constexpr Kind M = Kind::main_thread;
constexpr Kind T = Kind::task;

constexpr std::array<Route, 37> kRoutes = {{
    {"get_bootstrap", T, &h_get_bootstrap},
    {"save_settings", T, &h_save_settings},
    {"validate_config", M, &h_validate_config},
    {"set_ui_language", T, &h_set_ui_language},
    {"set_update_available", T, &h_set_update_available},
    {"set_launch_at_login", M, &h_set_launch_at_login},
    {"get_keep_awake_status", M, &h_get_keep_awake_status},
    // Its body waits for the menu-refresh lock, which the main thread must never do (a holder
    // may be waiting for the main thread), so it runs and answers on a worker.
    {"set_prevent_automatic_lock", T, &h_set_prevent_automatic_lock},
    {"show_main_window", M, &h_show_main_window},
    {"open_public_page", M, &h_open_public_page},
    {"open_relay_web", M, &h_open_relay_web},
    {"open_pairing_page", M, &h_open_pairing_page},
    {"open_desktop_login_page", M, &h_open_desktop_login_page},
    {"open_file_access_settings", M, &h_open_file_access_settings},
    {"start_relay", T, &h_start_relay},
    {"stop_relay", T, &h_stop_relay},
    {"get_relay_snapshot", M, &h_get_relay_snapshot},
    {"get_exit_diagnostic_report", T, &h_get_exit_diagnostic_report},
    {"feedback_request", T, &h_feedback_request},
    {"clear_secret", T, &h_clear_secret},
    {"logout", T, &h_logout},
    {"probe_instance", T, &h_probe_instance},
    {"switch_instance", T, &h_switch_instance},
    {"complete_pairing", T, &h_complete_pairing},
    {"complete_desktop_login", T, &h_complete_desktop_login},
    {"abandon_desktop_login", T, &h_abandon_desktop_login},
    {"start_browser_pairing", T, &h_start_browser_pairing},
    {"cancel_browser_pairing", T, &h_cancel_browser_pairing},
    {"complete_browser_pairing", T, &h_complete_browser_pairing},
    {"list_browser_authorizations", T, &h_list_browser_authorizations},
    {"revoke_browser_authorization", T, &h_revoke_browser_authorization},
    {"get_agent_availability", T, &h_get_agent_availability},
    {"install_agent", T, &h_install_agent},
    {"open_agent_login", M, &h_open_agent_login},
    {"select_workspace", T, &h_select_workspace},
    {"request_workspace_access", T, &h_request_workspace_access},
    {"retry_file_access", T, &h_retry_file_access},
}};

const Route* find_route(std::string_view name) {
  for (const Route& route : kRoutes) {
    if (route.name == name) return &route;  // exact, case-sensitive; no prefixes
  }
  return nullptr;
}

}  // namespace

namespace {

// Answers a handler's outcome. A locking body is queued with the async lock rather than waited
// for here, so no worker sits idle on the lock while the lock-free commands need one; once the
// permit is granted the body runs as a task of its own, keeping the order of the queue.
void finish(Outcome outcome, Responder respond) {
  if (!outcome.locked_body) {
    respond(std::move(*outcome.answer));
    return;
  }
  StatePtr state = std::move(outcome.state);
  AsyncLock& lock = state->async_lock();
  // `state` travels with the waiter: it owns the lock that the permit points back to.
  lock.acquire_then([state, body = std::move(outcome.locked_body),
                     respond = std::move(respond)](AsyncLock::Permit permit) mutable {
    auto held = std::make_shared<AsyncLock::Permit>(std::move(permit));
    spawn_task([state = std::move(state), body = std::move(body), respond = std::move(respond),
                held = std::move(held)]() mutable {
      // Answered before the permit is given back, so the page receives the answers of the
      // locking commands in the order in which they ran.
      respond(body());
      held.reset();
    });
  });
}

}  // namespace

bool invoke_handler(AppHandle& app, std::string_view command, const nlohmann::json& args,
                    Responder respond) {
  const Route* route = find_route(command);
  if (route == nullptr) return false;

  if (route->kind == Kind::main_thread) {
    Call call(app, route->name, args);
    Outcome outcome = route->run(call);
    if (call.last_step) {
      app.spawn_blocking(
          [step = std::move(call.last_step), respond = std::move(respond)] { respond(step()); });
      return true;
    }
    finish(std::move(outcome), std::move(respond));
    return true;
  }

  spawn_task([&app, route, args = args, respond = std::move(respond)]() mutable {
    Call call(app, route->name, args);
    finish(route->run(call), std::move(respond));
  });
  return true;
}

}  // namespace quellora
