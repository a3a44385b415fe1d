/*
 * Brings up the tray and the main window on the main thread and settles on one of two outcomes.
 * prepare_tray makes the items and texts, build_tray_icon creates the icon and stores the handles
 * that refreshes use, and a visibility query follows. If the icon is built, visible and decorated,
 * closing may hide the window and the refresh thread is started. Otherwise the application asks to
 * become a regular one and shows the window even on a background start. Failed steps are logged
 * and do not end the stage early.
 */
#include "shell/tray/tray_window_startup.h"

#include <mutex>

#include "core/main_thread.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "platform/app_handle.h"
#include "runtime/owned_threads.h"
#include "shell/app_threads.h"
#include "shell/present_window.h"
#include "shell/tray/keep_awake_menu.h"
#include "shell/tray/menu_header.h"
#include "shell/tray/menu_texts.h"
#include "shell/tray/tray_menu_events.h"
#include "shell/tray/tray_refresh.h"
#include "shell/window/window_reachability.h"

namespace quellora {
namespace {

// Builds the menu of the tray in `language` with the state's current display values.
Result<PreparedTray> prepare_tray(AppHandle& app, AppState& state, TrayBackend& backend) {
  const UiLanguage language = state.current_ui_language();
  const bool recovery = state.is_recovery_required();
  const bool connected = state.is_paired() || recovery;
  const bool update = state.is_update_available();
  // The same recovery rule as display_values in tray_refresh.cpp, but the runtime's phase is not
  // read: a paired start shows the stopped word until a refresh brings another phase.
  const RelayPhase phase = recovery ? RelayPhase::error : RelayPhase::stopped;
  const MenuTexts& t = menu_texts(language);

  PreparedTray prepared;
  prepared.language = language;
  prepared.accessibility_label = build_menu_labels(language, phase, connected, update);
  const std::string status_line =
      connected ? relay_status_line(language, phase) : not_connected_status_line(language);

  // The menus are laid out in the language's direction from the start.
  if (Status s = backend.set_right_to_left(is_right_to_left(language)); !s.ok()) return s.error();
  auto item = [&](TrayItemDesc desc) { return backend.make_item(desc); };
  // The ids are the strings handle_tray_menu_event compares with, so both sides must change
  // together. `relay_status` matches no branch there.
  auto status = item({TrayItemKind::normal, "relay_status", status_line, false, false, ""});
  if (!status.ok()) return status.error();
  auto sep1 = item({TrayItemKind::separator, "", "", true, false, ""});
  if (!sep1.ok()) return sep1.error();
  auto show =
      item({TrayItemKind::normal, "open_settings", std::string(t.show_label), true, false, ""});
  if (!show.ok()) return show.error();
  auto sep2 = item({TrayItemKind::separator, "", "", true, false, ""});
  if (!sep2.ok()) return sep2.error();
  auto keep_awake = build_keep_awake_menu(app, backend, language, read_menu_keep_awake_status(app));
  if (!keep_awake.ok()) return keep_awake.error();
  auto sep3 = item({TrayItemKind::separator, "", "", true, false, ""});
  if (!sep3.ok()) return sep3.error();
  // The id stays the same under either title, so "install" and "check" reach the same handler
  // branch.
  auto update_item =
      item({TrayItemKind::normal, "check_updates",
            std::string(update ? t.install_update_label : t.check_updates_label), true, false, ""});
  if (!update_item.ok()) return update_item.error();
  auto quit =
      item({TrayItemKind::normal, "quit", std::string(t.quit_label), true, false, "CmdOrCtrl+Q"});
  if (!quit.ok()) return quit.error();

  // find_tray searches for this id; under another one, refreshes and the visibility check would
  // find no tray.
  prepared.icon.id = kTrayId;
  prepared.icon.template_image = true;
  prepared.icon.tooltip = tray_tooltip_text(language, phase, connected, update);
  prepared.icon.menu = {status.value(),      sep1.value(), show.value(),        sep2.value(),
                        keep_awake->submenu, sep3.value(), update_item.value(), quit.value()};
  prepared.icon.menu_on_left_click = true;
  prepared.icon.on_menu_event = tray_menu_event_callback(app);
  // The handles name the same items as the menu above, which lets refreshes retitle them in place.
  // `agents` is left empty, and label_agent_items accepts that as nothing to do.
  prepared.handles.status = status.value();
  prepared.handles.show = show.value();
  prepared.handles.update = update_item.value();
  prepared.handles.quit = quit.value();
  prepared.handles.keep_awake = keep_awake->handles;
  return prepared;
}

// A failed reveal is logged with its own text and does not stop the start-up.
void show_window(WindowControl& app, AppState& state) {
  Status shown = app.reveal_main_window();
  if (!shown.ok()) push_log(state, LogLevel::error, shown.error_text());
}

}  // namespace

bool report_startup_step(AppState& state, const Status& step) {
  if (step.ok()) return true;
  push_log(state, LogLevel::error, "quellora:startup_failed");
  return false;
}

Result<bool> build_tray_icon(AppHandle& app, AppState& state, PreparedTray tray) {
  TrayBackend* backend = tray_backend_of(app);
  if (backend == nullptr) return error_code("startup_failed");
  // The main thread never waits for the menu-refresh lock: a holder may be waiting for the
  // main thread. Before the handles are stored no refresh touches the menu, and the
  // decoration below runs on this thread, so going on without the lock is safe here.
  std::unique_lock<std::mutex> lock;
  // Off the main thread the lock is held until return, so a refresh that takes it cannot run
  // between storing the handles and decorating the header. On the main thread `lock` stays empty.
  if (!app.is_main_thread()) lock = state.lock_menu_refresh();
  auto built = backend->build_tray(std::move(tray.icon));
  if (!built.ok()) return built.error();
  built.value().reset();  // the tray lives on in the backend and is found again by its id
  // Stored only once the icon exists, so a failed build leaves no handles to items without a tray.
  store_tray_menu_handles(state, std::move(tray.handles));
  Status decorated = post_menu_decoration(app, state, tray.language, tray.accessibility_label,
                                          std::string(menu_texts(tray.language).menu_help));
  if (!decorated.ok()) push_log(state, LogLevel::error, decorated.error_text());
  // False is a value here, not an error: the icon exists, but start_tray_and_window will not rely
  // on it.
  return decorated.ok();
}

void start_tray_and_window(AppHandle& app, const std::shared_ptr<AppState>& state,
                           TrayWindowStageOptions options) {
  assert_main_thread();
  AppState& s = *state;
  (void)report_startup_step(s, app.set_activation_policy(ActivationPolicy::Accessory));

  bool tray_built = false;
  bool decorated = false;
  TrayBackend* backend = tray_backend_of(app);
  // Each branch is reached only if the earlier steps succeeded, so one failure gives one log entry
  // here and leaves both flags false.
  if (backend == nullptr) {
    (void)report_startup_step(s, error_code("startup_failed"));
  } else if (auto prepared = prepare_tray(app, s, *backend); !prepared.ok()) {
    (void)report_startup_step(s, prepared.error());
  } else if (auto built = build_tray_icon(app, s, std::move(prepared.value())); !built.ok()) {
    (void)report_startup_step(s, built.error());
  } else {
    tray_built = true;
    decorated = built.value();
  }

  bool visible = false;
  if (tray_built) {
    visible = tray_icon_visible(app);
    // No step has failed in this case, so the missing icon needs a log entry of its own.
    if (!visible) push_log(s, LogLevel::error, "quellora:startup_failed");
  }

  // All three are required: a tray that is built and visible but not decorated still takes the
  // fallback below.
  if (tray_built && visible && decorated) {
    // window_reachable_after_hide needs this flag as well as a visible icon; while it is false,
    // closing minimises the window instead of hiding it.
    set_window_hide_recovery(s, true);
    if (options.start_thread) {
      options.start_thread(
          [&app, check = std::move(options.check_agents)] { refresh_tray_loop(app, check); });
    } else if (std::shared_ptr<OwnedThreads> owner = app_threads(app)) {
      // The body keeps `app` by reference, so the thread has to end before the application does;
      // the stop token lets its owner cut the wait short.
      owner->start("tray-refresh",
                   [&app, check = std::move(options.check_agents)](std::stop_token stop) {
                     refresh_tray_loop(app, check, stop);
                   });
    }
    // Taken in a statement of its own so that the call is made on a foreground start too. With
    // `background` true, the window is shown only if a request was waiting.
    const bool requested = take_present_request();
    if (requested || !options.background) show_window(app, s);
    return;
  }

  // No reliable tray: become a regular application with a taskbar entry and show the window.
  const bool regular = report_startup_step(s, app.set_activation_policy(ActivationPolicy::Regular));
  // Cleared before the check is posted, because setup_reachability_check can only raise the flag,
  // never lower it.
  set_window_hide_recovery(s, false);
  if (regular) app.post_to_main_thread([&app, state] { setup_reachability_check(app, state); });
  (void)take_present_request();
  // `background` is not consulted here: without a reliable tray, a window left hidden would have
  // no icon to bring it back.
  show_window(app, s);
}

}  // namespace quellora
