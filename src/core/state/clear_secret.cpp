#include "core/state/clear_secret.h"

#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/state/state_sink.h"

namespace quellora {

Result<Bootstrap> clear_secret(StateSink& app, AppState& state, SecretKind kind) {
  const RelayConfig config = state.config_snapshot();
  // The legacy key alone decides pairing only when no client is listed; with clients, the
  // reload's presence check decides.
  const bool reset_paired = kind == SecretKind::device_token || config.browser_ids.empty();

  if (Status removed = remove_device_secret(kind, config.device_id); !removed.ok()) {
    return removed.error();
  }

  state.next_config_generation();
  {
    auto menu = state.lock_menu_refresh();
    if (reset_paired) {
      state.set_paired(false);
      state.set_recovery_required(false);
    }
    Status refreshed = app.refresh_tray_from_state(state);
    if (!refreshed.ok()) {
      push_error_log(state, refreshed.error_text());
      (void)app.refresh_tray_from_state(state);
    }
  }
  return reload_local_state(app, state);
}

}  // namespace quellora
