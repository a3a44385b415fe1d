/*
 * Sends the snapshot to the tray first and then to the window, under one hold of the menu-refresh
 * lock, so publications cannot overtake each other. Only the tray's result decides whether the
 * pass is repeated.
 */
#include "relay/publish_relay_state.h"

#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/state/relay_snapshot.h"
#include "core/state/state_sink.h"

namespace quellora {
namespace {

Status publish_once(StateSink& app, AppState& state) {
  auto lock = state.lock_menu_refresh();
  RelaySnapshot snapshot = relay_status_snapshot(state);
  Status refreshed = app.refresh_tray(state, snapshot.phase);
  (void)emit_relay_status(app, std::move(snapshot));
  return refreshed;
}

}  // namespace

void publish_relay_state(StateSink& app, AppState& state) {
  Status first = publish_once(app, state);
  if (first) return;
  // The second pass takes a fresh snapshot.
  push_log(state, LogLevel::error, first.error_text());
  (void)publish_once(app, state);
}

}  // namespace quellora
