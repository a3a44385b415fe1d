// The handles of the tray menu's items that later refreshes need, kept in AppState.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/tray.h"
#include "shell/keep_awake/keep_awake_status.h"

namespace quellora {

class AppState;

struct KeepAwakeMenuHandles {
  std::vector<std::pair<KeepAwakeMode, TrayItemPtr>> modes;  // in the order off, ac_power, always
  TrayItemPtr submenu;
  TrayItemPtr prevent_lock;
};

struct TrayMenuHandles {
  TrayItemPtr status;  // relay_status
  TrayItemPtr show;    // open_settings
  TrayItemPtr update;  // check_updates
  TrayItemPtr quit;    // quit
  KeepAwakeMenuHandles keep_awake;
  std::vector<TrayItemPtr> agents;  // built empty; labelled by update_agent_items
};

// A copy of the stored handles, or "quellora:language_failed" while none are stored.
Result<TrayMenuHandles> tray_menu_handles(AppState& state);

// Stores new handles, releasing any earlier ones.
void store_tray_menu_handles(AppState& state, TrayMenuHandles handles);

}  // namespace quellora
