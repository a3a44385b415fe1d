/*
 * Builds the keep-awake submenu of the tray and brings its texts, check marks and status image
 * into line with a `KeepAwakeStatus`. Building ends in `refresh_menu_items`, the same routine
 * later updates go through, so both give the same result. `refresh_keep_awake_menu` is the entry
 * for those updates: it reads the current status and finds the stored handles under the
 * menu-refresh lock.
 */
#include "shell/tray/keep_awake_menu.h"

#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "shell/keep_awake/keep_awake.h"
#include "shell/tray/keep_awake_texts.h"
#include "shell/tray/menu_header.h"
#include "shell/tray/tray_refresh.h"

namespace quellora {
namespace {

const std::string& mode_text(const Copy& texts, KeepAwakeMode mode) {
  switch (mode) {
    case KeepAwakeMode::off:
      return texts.keepAwakeOff;
    case KeepAwakeMode::ac_power:
      return texts.keepAwakeAc;
    case KeepAwakeMode::always:
      return texts.keepAwakeAlways;
  }
  // Reached only by a value outside the three enumerators, which is shown as off.
  return texts.keepAwakeOff;
}

// Stopping wins over the other texts. Unavailable needs the option wanted, an error present and
// the prevention not active: with `prevent_lock` and `error` true but `lock_prevention_active`
// also true, the ordinary title stays.
const std::string& prevent_lock_text(const Copy& texts, const KeepAwakeStatus& status) {
  if (status.lock_prevention_stopping) return texts.preventLockStopping;
  if (status.prevent_lock && status.error && !status.lock_prevention_active)
    return texts.preventLockUnavailable;
  return texts.preventLockMenuTitle;
}

}  // namespace

Result<KeepAwakeSubmenu> build_keep_awake_menu(AppHandle& app, TrayBackend& backend,
                                               UiLanguage language, const KeepAwakeStatus& status) {
  const Copy& texts = keep_awake_texts(language);
  KeepAwakeSubmenu out;
  std::vector<TrayItemPtr> children;
  for (const KeepAwakeModeRow& row : kKeepAwakeModeTable) {
    // One of the three at a time: radio items.
    auto item = backend.make_item({TrayItemKind::radio, row.id, mode_text(texts, row.mode),
                                   status.supported, status.mode == row.mode, ""});
    if (!item.ok()) return item.error();
    // Each item is kept twice: in the handles, paired with its mode for later refreshes, and in
    // the children, whose order is the order in the submenu.
    out.handles.modes.emplace_back(row.mode, item.value());
    children.push_back(item.value());
  }
  // The plain title is provisional; the refresh at the end of the build replaces it with the text
  // that fits the status.
  auto lock =
      backend.make_item({TrayItemKind::check, "prevent_automatic_lock", texts.preventLockMenuTitle,
                         status.supported, status.prevent_lock, ""});
  if (!lock.ok()) return lock.error();
  auto separator = backend.make_item({TrayItemKind::separator, "", "", true, false, ""});
  if (!separator.ok()) return separator.error();
  children.push_back(separator.value());
  children.push_back(lock.value());
  // The submenu itself stays enabled even when keep-awake is unsupported; only the mode and lock
  // items are disabled then.
  auto submenu = backend.make_submenu(
      {TrayItemKind::submenu, "keep_awake", status_pair_text(texts, status), true, false, ""},
      std::move(children));
  if (!submenu.ok()) return submenu.error();
  out.handles.prevent_lock = lock.value();
  out.handles.submenu = submenu.value();
  out.submenu = submenu.value();
  Status refreshed = refresh_menu_items(app, out.handles, language, status);
  if (!refreshed.ok()) return refreshed.error();
  return out;
}

// Stops at the first item that fails, so items handled before it keep their new values while the
// rest stay as they were.
Status refresh_menu_items(AppHandle& app, const KeepAwakeMenuHandles& handles, UiLanguage language,
                          const KeepAwakeStatus& status) {
  const Copy& texts = keep_awake_texts(language);
  for (const auto& [mode, item] : handles.modes) {
    if (Status s = item->set_text(mode_text(texts, mode)); !s.ok()) return s;
    // Every radio item is set, not just the chosen one: for `ac_power`, off and always are cleared
    // and the middle one is checked.
    if (Status s = item->set_checked(mode == status.mode); !s.ok()) return s;
    if (Status s = item->set_enabled(status.supported); !s.ok()) return s;
  }
  if (handles.prevent_lock) {
    if (Status s = handles.prevent_lock->set_text(prevent_lock_text(texts, status)); !s.ok())
      return s;
    if (Status s = handles.prevent_lock->set_checked(status.prevent_lock); !s.ok()) return s;
    if (Status s = handles.prevent_lock->set_enabled(status.supported); !s.ok()) return s;
  }
  if (handles.submenu) {
    if (Status s = handles.submenu->set_text(status_pair_text(texts, status)); !s.ok()) return s;
  }
  std::shared_ptr<TrayIcon> tray = find_tray(app);
  // Without a tray icon there is no image to update, and the item changes above already count as
  // success.
  if (!tray) return {};
  // Named members rather than a structured binding: clang 14 cannot capture a binding.
  // Handed over without waiting: the main thread applies it in order with the texts above.
  std::pair<std::string, StatusImageKind> dot = status_dot_kind(language, status);
  // The closure owns the text and image kind, since it may run after this function has returned.
  // Its checks are made when it runs, and a skipped image is not reported; only a failed handover
  // becomes an error.
  if (!tray->post_to_main_thread([dot = std::move(dot)](TrayIcon& icon) {
        if (icon.on_main_thread() && icon.has_status_item())
          set_status_item_image(icon, dot.first, dot.second);
      }))
    return Error{"keep-awake state image could not be handed to the main thread"};
  return {};
}

Status refresh_keep_awake_menu(AppHandle& app) {
  std::shared_ptr<AppState> state = app.app_state();
  std::shared_ptr<KeepAwake> keep_awake = managed_keep_awake(app);
  if (!state || !keep_awake || !keep_awake->locked) return error_code("keep_awake_failed");
  // Taken before the status is read and held to the end, so of two concurrent refreshes the later
  // one reads afresh and cannot be overwritten by the older status.
  auto menu = state->lock_menu_refresh();
  const KeepAwakeStatus status = read_keep_awake_status(*keep_awake->locked);
  auto handles = tray_menu_handles(*state);
  // No stored menu handles means nothing to refresh, which is not a failure.
  if (!handles.ok()) return {};
  if (!refresh_menu_items(app, handles->keep_awake, state->current_ui_language(), status).ok())
    return error_code("keep_awake_failed");
  return {};
}

}  // namespace quellora
