// Installing a settings record and the paired flag into the shared state, with the tray
// relabelled to match.
#pragma once

#include "core/relay_config.h"
#include "core/result.h"

namespace quellora {

class TrayRefresher;
class AppState;

// Counts the change first, so that a reload that read the files earlier leaves it in place.
// A failed tray refresh is logged and tried once more; the settings stay installed either way.
// Answers the outcome of that second refresh (success when the first one worked), which a
// caller restoring older settings passes on as its own result.
Status apply_config_to_state(TrayRefresher& app, AppState& state, RelayConfig config, bool paired);
inline Status apply_config_paired(TrayRefresher& app, AppState& state, RelayConfig config) {
  return apply_config_to_state(app, state, std::move(config), true);
}
inline Status apply_config_unpaired(TrayRefresher& app, AppState& state, RelayConfig config) {
  return apply_config_to_state(app, state, std::move(config), false);
}

}  // namespace quellora
