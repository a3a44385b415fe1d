#include "shell/report_error.h"

#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/state/relay_snapshot.h"
#include "core/state/state_sink.h"

namespace quellora {

Status emit_event(PageEvents& app, std::string_view name) {
  return app.emit_event(name, "null");
}

void report_error(StateSink& app, AppState& state, std::string message) {
  push_log(state, LogLevel::error, std::move(message));
  Status refreshed;
  {
    // Snapshot, tray and event of one report belong together.
    auto menu = state.lock_menu_refresh();
    RelaySnapshot snapshot = relay_status_snapshot(state);
    refreshed = app.refresh_tray(state, snapshot.phase);
    (void)emit_relay_status(app, std::move(snapshot));
  }
  if (!refreshed) {
    // One more try from a fresh snapshot; its outcome is dropped and no second event is sent.
    auto menu = state.lock_menu_refresh();
    (void)app.refresh_tray_from_state(state);
  }
}

void report_error_str(StateSink& app, AppState& state, std::string_view message) {
  report_error(app, state, std::string(message));
}

void emit_or_report(StateSink& app, AppState& state, std::string_view name, std::string message) {
  if (emit_event(app, name)) return;
  push_log(state, LogLevel::error, std::move(message));
  auto menu = state.lock_menu_refresh();
  (void)emit_relay_status(app, relay_status_snapshot(state));
}

}  // namespace quellora
