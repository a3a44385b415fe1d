#include "shell/tray/tray_menu_events.h"

#include <memory>

#include "core/agent_kinds.h"
#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "shell/exit/quit.h"
#include "shell/keep_awake/keep_awake_menu_events.h"
#include "shell/report_error.h"

namespace quellora {
namespace {

// Brings the window forward; on failure reports the reveal's text and answers false.
bool reveal_or_report(AppHandle& app, AppState& state) {
  Status shown = app.reveal_main_window();
  if (shown.ok()) return true;
  report_error(app, state, shown.error_text());
  return false;
}

}  // namespace

std::function<void(const std::string& id)> tray_menu_event_callback(AppHandle& app) {
  return [&app](const std::string& id) {
    app.spawn_blocking([&app, id] { handle_tray_menu_event(app, id); });
  };
}

void handle_tray_menu_event(AppHandle& app, const std::string& id) {
  if (handle_keep_awake_menu_event(app, id)) return;
  std::shared_ptr<AppState> state = app.app_state();
  if (!state) return;
  if (id == "open_settings") {
    (void)reveal_or_report(app, *state);
  } else if (id == "check_updates") {
    if (reveal_or_report(app, *state))
      emit_or_report(app, *state, kCheckForUpdatesEvent, "quellora:update_failed");
  } else if (id == "quit") {
    // A quit already in flight or done answers an error that nobody needs to see; a failed
    // stop has been reported by quit_app itself.
    (void)quit_app(*state, app);
  } else if (id == "open_diagnostics") {
    if (reveal_or_report(app, *state))
      emit_or_report(app, *state, kOpenDiagnosticsEvent, "quellora:window_failed");
  } else if (id.rfind("agent_", 0) == 0) {
    static constexpr AgentProvider kOrder[] = {AgentProvider::codex, AgentProvider::claude,
                                               AgentProvider::kimi,  AgentProvider::opencode,
                                               AgentProvider::zcode, AgentProvider::mcode};
    for (AgentProvider provider : kOrder) {
      const std::string_view name = agent_provider_name(provider);
      if (id.size() != 6 + name.size() || id.compare(6, std::string::npos, name) != 0) continue;
      if (!reveal_or_report(app, *state)) return;
      const std::string payload = "\"" + std::string(name) + "\"";
      if (!app.emit_event(kOpenAgentManagementEvent, payload).ok())
        report_error(app, *state, "quellora:window_failed");
      return;
    }
  }
  // Every other id (the status line, the submenu) is only a display.
}

}  // namespace quellora
