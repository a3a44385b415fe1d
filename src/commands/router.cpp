#include "commands/router.h"

#include <array>
#include <optional>
#include <utility>

#include "commands/command_args.h"
#include "commands/command_bodies.h"
#include "commands/config_arg.h"
#include "core/settings/relay_config_json.h"
#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "runtime/runtime.h"

namespace quellora {
namespace {

enum class Kind { main_thread, task };
enum class Lock { none, async };

// One call while it is being decoded and run. The async lock, when the command takes it, is
// held from `enter` until the call ends, so it is released at every exit of the body.
class Call {
 public:
  Call(AppHandle& app, std::string_view command, const nlohmann::json& args, Lock lock)
      : app(app), command(command), args(command, args), lock_(lock) {}

  Result<StatePtr> state() const { return app_state_arg(app, command); }

  // Called once the arguments are read, right before the body.
  void enter(AppState& state) {
    if (lock_ == Lock::async) permit_.emplace(state.async_lock().acquire());
  }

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

 private:
  Lock lock_;
  std::optional<AsyncLock::Permit> permit_;
};

using Handler = CommandResult (*)(Call&);

struct Route {
  std::string_view name;
  Kind kind;
  Lock lock;
  Handler run;
};

// Shorthands for the handlers below: each reads its arguments in the body's parameter order
// and stops at the first failure.
#define TRY_ASSIGN(var, expr)                 \
  auto var##_read = (expr);                   \
  if (!var##_read) return var##_read.error(); \
  auto var = std::move(var##_read).value()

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

// ---- handlers, in the order of the route table ----

CommandResult h_get_bootstrap(Call& c) {
  TRY_ASSIGN(state, c.state());
  return get_bootstrap_command(c.app, state);
}

CommandResult h_save_settings(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, c.args.value("input"));
  if (!input->is_object()) return c.args.error("input", "invalid type, expected an object");
  const auto member = input->find("config");
  if (member == input->end()) return c.args.error("input", "missing field `config`");
  TRY_ASSIGN(config, config_in(c, "input", *member));
  c.enter(*state);
  return save_settings_command(c.app, state, std::move(config));
}

CommandResult h_validate_config(Call& c) {
  TRY_ASSIGN(value, c.args.value("config"));
  TRY_ASSIGN(config, config_in(c, "config", *value));
  return validate_config_command(config);
}

CommandResult h_set_ui_language(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(language, c.args.text("language"));
  c.enter(*state);
  return set_ui_language_command(c.app, state, std::move(language));
}

CommandResult h_set_update_available(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(available, c.args.boolean("available"));
  return set_update_available_command(c.app, state, available);
}

CommandResult h_set_launch_at_login(Call& c) {
  TRY_ASSIGN(enabled, c.args.boolean("enabled"));
  return set_launch_at_login_command(c.app, enabled);
}

CommandResult h_get_keep_awake_status(Call& c) {
  return get_keep_awake_status_command(c.app);
}

CommandResult h_set_prevent_automatic_lock(Call& c) {
  TRY_ASSIGN(enabled, c.args.boolean("enabled"));
  return set_prevent_automatic_lock_command(c.app, enabled);
}

CommandResult h_show_main_window(Call& c) {
  return show_main_window_command(c.app);
}

CommandResult h_open_public_page(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(destination, c.args.text("destination"));
  TRY_ASSIGN(language, c.args.text("language"));
  return c.finish_off_main_thread(
      open_public_page_command(c.app, state, std::move(destination), std::move(language)));
}

CommandResult h_open_relay_web(Call& c) {
  TRY_ASSIGN(state, c.state());
  return c.finish_off_main_thread(open_relay_web_command(c.app, state));
}

CommandResult h_open_pairing_page(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(pairing_id, c.args.text("pairingId"));
  return c.finish_off_main_thread(open_pairing_page_command(c.app, state, std::move(pairing_id)));
}

CommandResult h_open_desktop_login_page(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(request_id, c.args.text("requestId"));
  return c.finish_off_main_thread(
      open_desktop_login_page_command(c.app, state, std::move(request_id)));
}

CommandResult h_open_file_access_settings(Call& c) {
  return c.finish_off_main_thread(open_file_access_settings_command(c.app));
}

CommandResult h_start_relay(Call& c) {
  TRY_ASSIGN(state, c.state());
  return start_relay_command(c.app, state);
}

CommandResult h_stop_relay(Call& c) {
  TRY_ASSIGN(state, c.state());
  return stop_relay_command(c.app, state);
}

CommandResult h_get_relay_snapshot(Call& c) {
  TRY_ASSIGN(state, c.state());
  return get_relay_snapshot_command(state);
}

CommandResult h_get_exit_diagnostic_report(Call& c) {
  TRY_ASSIGN(state, c.state());
  return get_exit_diagnostic_report_command(c.app, state);
}

CommandResult h_feedback_request(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(action, c.args.text("action"));
  TRY_ASSIGN(submission, c.args.optional_text("submission"));
  return feedback_request_command(c.app, state, std::move(action), std::move(submission));
}

CommandResult h_clear_secret(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(name, c.args.text("kind"));
  const std::optional<SecretKind> kind = parse_secret_kind(name);
  if (!kind) {
    return c.args.error("kind",
                        "unknown variant `" + name + "`, expected `device_token` or `e2ee_key`");
  }
  c.enter(*state);
  return clear_secret_command(c.app, state, *kind);
}

CommandResult h_logout(Call& c) {
  TRY_ASSIGN(state, c.state());
  c.enter(*state);
  return logout_command(c.app, state);
}

CommandResult h_probe_instance(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(server_url, c.args.text("serverUrl"));
  return probe_instance_command(c.app, state, std::move(server_url));
}

CommandResult h_switch_instance(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(server_url, c.args.text("serverUrl"));
  TRY_ASSIGN(previous, c.args.text("previousServerUrl"));
  TRY_ASSIGN(confirmed, c.args.boolean("confirmed"));
  c.enter(*state);
  return switch_instance_command(c.app, state, std::move(server_url), std::move(previous),
                                 confirmed);
}

CommandResult h_complete_pairing(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, input_arg(c, &read_complete_pairing_input));
  c.enter(*state);
  return complete_pairing_command(c.app, state, std::move(input));
}

CommandResult h_complete_desktop_login(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, input_arg(c, &read_complete_desktop_login_input));
  c.enter(*state);
  return complete_desktop_login_command(c.app, state, std::move(input));
}

CommandResult h_abandon_desktop_login(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(device_token, c.args.text("deviceToken"));
  TRY_ASSIGN(server_url, c.args.text("serverUrl"));
  c.enter(*state);
  return abandon_desktop_login_command(c.app, state, std::move(device_token),
                                       std::move(server_url));
}

CommandResult h_start_browser_pairing(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, input_arg(c, &read_start_browser_pairing_input));
  c.enter(*state);
  return start_browser_pairing_command(c.app, state, std::move(input));
}

CommandResult h_cancel_browser_pairing(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(pairing_id, c.args.text("pairingId"));
  TRY_ASSIGN(server_url, c.args.text("serverUrl"));
  c.enter(*state);
  return cancel_browser_pairing_command(c.app, state, std::move(pairing_id), std::move(server_url));
}

CommandResult h_complete_browser_pairing(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(input, input_arg(c, &read_complete_browser_pairing_input));
  c.enter(*state);
  return complete_browser_pairing_command(c.app, state, std::move(input));
}

CommandResult h_list_browser_authorizations(Call& c) {
  TRY_ASSIGN(state, c.state());
  return list_browser_authorizations_command(c.app, state);
}

CommandResult h_revoke_browser_authorization(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(browser_id, c.args.text("browserId"));
  c.enter(*state);
  return revoke_browser_authorization_command(c.app, state, std::move(browser_id));
}

CommandResult h_get_agent_availability(Call& c) {
  TRY_ASSIGN(state, c.state());
  return get_agent_availability_command(c.app, state);
}

CommandResult h_install_agent(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(provider, provider_arg(c));
  return install_agent_command(c.app, state, provider);
}

CommandResult h_open_agent_login(Call& c) {
  TRY_ASSIGN(provider, provider_arg(c));
  return open_agent_login_command(c.app, provider);
}

CommandResult h_select_workspace(Call& c) {
  TRY_ASSIGN(state, c.state());
  TRY_ASSIGN(current, c.args.text("current"));
  TRY_ASSIGN(language, c.args.text("language"));
  return select_workspace_command(c.app, state, std::move(current), std::move(language));
}

CommandResult h_request_workspace_access(Call& c) {
  TRY_ASSIGN(state, c.state());
  return request_workspace_access_command(c.app, state);
}

CommandResult h_retry_file_access(Call& c) {
  TRY_ASSIGN(state, c.state());
  return retry_file_access_command(c.app, state);
}

#undef TRY_ASSIGN

constexpr Kind M = Kind::main_thread;
constexpr Kind T = Kind::task;
constexpr Lock N = Lock::none;
constexpr Lock A = Lock::async;

constexpr std::array<Route, 37> kRoutes = {{
    {"get_bootstrap", T, N, &h_get_bootstrap},
    {"save_settings", T, A, &h_save_settings},
    {"validate_config", M, N, &h_validate_config},
    {"set_ui_language", T, A, &h_set_ui_language},
    {"set_update_available", T, N, &h_set_update_available},
    {"set_launch_at_login", M, N, &h_set_launch_at_login},
    {"get_keep_awake_status", M, N, &h_get_keep_awake_status},
    {"set_prevent_automatic_lock", M, N, &h_set_prevent_automatic_lock},
    {"show_main_window", M, N, &h_show_main_window},
    {"open_public_page", M, N, &h_open_public_page},
    {"open_relay_web", M, N, &h_open_relay_web},
    {"open_pairing_page", M, N, &h_open_pairing_page},
    {"open_desktop_login_page", M, N, &h_open_desktop_login_page},
    {"open_file_access_settings", M, N, &h_open_file_access_settings},
    {"start_relay", T, N, &h_start_relay},
    {"stop_relay", T, N, &h_stop_relay},
    {"get_relay_snapshot", M, N, &h_get_relay_snapshot},
    {"get_exit_diagnostic_report", T, N, &h_get_exit_diagnostic_report},
    {"feedback_request", T, N, &h_feedback_request},
    {"clear_secret", T, A, &h_clear_secret},
    {"logout", T, A, &h_logout},
    {"probe_instance", T, N, &h_probe_instance},
    {"switch_instance", T, A, &h_switch_instance},
    {"complete_pairing", T, A, &h_complete_pairing},
    {"complete_desktop_login", T, A, &h_complete_desktop_login},
    {"abandon_desktop_login", T, A, &h_abandon_desktop_login},
    {"start_browser_pairing", T, A, &h_start_browser_pairing},
    {"cancel_browser_pairing", T, A, &h_cancel_browser_pairing},
    {"complete_browser_pairing", T, A, &h_complete_browser_pairing},
    {"list_browser_authorizations", T, N, &h_list_browser_authorizations},
    {"revoke_browser_authorization", T, A, &h_revoke_browser_authorization},
    {"get_agent_availability", T, N, &h_get_agent_availability},
    {"install_agent", T, N, &h_install_agent},
    {"open_agent_login", M, N, &h_open_agent_login},
    {"select_workspace", T, N, &h_select_workspace},
    {"request_workspace_access", T, N, &h_request_workspace_access},
    {"retry_file_access", T, N, &h_retry_file_access},
}};

const Route* find_route(std::string_view name) {
  for (const Route& route : kRoutes) {
    if (route.name == name) return &route;  // exact, case-sensitive; no prefixes
  }
  return nullptr;
}

}  // namespace

bool invoke_handler(AppHandle& app, std::string_view command, const nlohmann::json& args,
                    Responder respond) {
  const Route* route = find_route(command);
  if (route == nullptr) return false;

  if (route->kind == Kind::main_thread) {
    Call call(app, route->name, args, route->lock);
    CommandResult answer = route->run(call);
    if (call.last_step) {
      app.spawn_blocking(
          [step = std::move(call.last_step), respond = std::move(respond)] { respond(step()); });
      return true;
    }
    respond(std::move(answer));
    return true;
  }

  spawn_task([&app, route, args = args, respond = std::move(respond)]() mutable {
    Call call(app, route->name, args, route->lock);
    // Answered before the permit is given back (as `call` ends), so the page receives the
    // answers of the locking commands in the order in which they ran.
    respond(route->run(call));
  });
  return true;
}

}  // namespace quellora
