// Tray refreshes as the shared state's operations ask for them. The shell's tray implements
// them; core only names them, so it never looks up at the platform or the shell.
#pragma once

#include "core/result.h"
#include "core/state/relay_phase.h"
#include "core/ui_language.h"

namespace quellora {

class AppState;

class TrayRefresher {
 public:
  virtual ~TrayRefresher() = default;

  // Each answers "quellora:language_failed" (or a snapshot error) on failure. The caller holds
  // the menu-refresh lock where the names say so.
  virtual Status refresh_tray(AppState& state, RelayPhase phase) = 0;
  virtual Status refresh_tray_from_state(AppState& state) = 0;
  virtual Status apply_ui_language(AppState& state, UiLanguage language) = 0;
};

}  // namespace quellora
