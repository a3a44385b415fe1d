// The keep-awake submenu of the tray: three mode items, the automatic-lock item and a title
// that sums up the state.
#pragma once

#include "core/result.h"
#include "core/ui_language.h"
#include "platform/tray.h"
#include "shell/keep_awake/keep_awake_status.h"
#include "shell/tray/tray_menu_handles.h"

namespace quellora {

class AppHandle;

struct KeepAwakeModeRow {
  KeepAwakeMode mode;
  const char* id;
};
// Shared with the menu-event handler, in this order.
inline constexpr KeepAwakeModeRow kKeepAwakeModeTable[] = {
    {KeepAwakeMode::off, "keep_awake_off"},
    {KeepAwakeMode::ac_power, "keep_awake_ac_power"},
    {KeepAwakeMode::always, "keep_awake_always"},
};

struct KeepAwakeSubmenu {
  TrayItemPtr submenu;
  KeepAwakeMenuHandles handles;
};

Result<KeepAwakeSubmenu> build_keep_awake_menu(AppHandle& app, TrayBackend& backend,
                                               UiLanguage language, const KeepAwakeStatus& status);

// Brings texts, check marks, enabled states and the state image in line with `status`.
Status refresh_menu_items(AppHandle& app, const KeepAwakeMenuHandles& handles, UiLanguage language,
                          const KeepAwakeStatus& status);

// Under the menu-refresh lock, brings the stored submenu in line with the current keep-awake
// status; nothing to do while no menu is stored. "quellora:keep_awake_failed". Never call it
// on the main thread: a holder of the menu-refresh lock may be waiting for that thread.
Status refresh_keep_awake_menu(AppHandle& app);

}  // namespace quellora
