/*
 * Installs a record and its paired flag and refreshes the tray under one hold of the menu-refresh
 * lock, so another install taking that lock cannot mix its values with these.
 */
#include "core/state/apply_config.h"

#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/state/tray_refresher.h"

namespace quellora {

Status apply_config_to_state(TrayRefresher& app, AppState& state, RelayConfig config, bool paired) {
  state.config_generation.fetch_add(1);
  auto menu = state.lock_menu_refresh();
  state.replace_config(std::move(config));
  state.set_paired(paired);
  Status refreshed = app.refresh_tray_from_state(state);
  if (refreshed) return refreshed;
  push_log(state, LogLevel::error, refreshed.error_text());
  return app.refresh_tray_from_state(state);
}

}  // namespace quellora
