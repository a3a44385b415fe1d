/*
 * Computes the tray's texts from AppState and writes them into the live menu items, the tooltip
 * and the header. A refresh derives one DisplayValues, retitles the items through the handles
 * stored in AppState, and ends in finish_refresh, which needs the icon itself. It stops at the
 * first failing step, so titles set before that step stay changed. Handles must have been stored
 * first; without them a refresh answers an error and changes no text. The loops at the end only
 * run the agent check, and share one round function that differs in how it waits.
 */
#include "shell/tray/tray_refresh.h"

#include <thread>

#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "runtime/owned_threads.h"
#include "shell/tray/keep_awake_menu.h"
#include "shell/tray/menu_header.h"
#include "shell/tray/menu_texts.h"
#include "shell/tray/tray_menu_handles.h"

namespace quellora {
namespace {

// Computed once per refresh and handed on, so the status title, tooltip and accessibility label
// are built from the same values.
struct DisplayValues {
  UiLanguage language = kUiLanguageEnglish;
  bool shown_as_connected = false;
  bool update_known = false;
  RelayPhase phase = RelayPhase::stopped;
  std::string status_line;
};

// Required recovery overrides both pairing and `phase`: unpaired with recovery and phase stopped
// gives the bare error word. Unpaired without recovery gives the not-connected line, whatever the
// phase is.
DisplayValues display_values(AppState& state, UiLanguage language, RelayPhase phase) {
  DisplayValues v;
  v.language = language;
  v.shown_as_connected = state.is_paired() || state.is_recovery_required();
  v.update_known = state.is_update_available();
  v.phase = state.is_recovery_required() ? RelayPhase::error : phase;
  v.status_line = v.shown_as_connected ? relay_status_line(language, v.phase)
                                       : not_connected_status_line(language);
  return v;
}

// Copies the phase out, so runtime_mutex is already released when the menu work starts.
RelayPhase current_relay_phase(AppState& state) {
  std::lock_guard<std::mutex> guard(state.runtime_mutex);
  return state.runtime.phase;
}

// A null item fails like a refused text, and the item's own error is replaced by the common code.
Status set_title(const TrayItemPtr& item, std::string_view text) {
  if (!item || !item->set_text(std::string(text)).ok()) return error_code("language_failed");
  return {};
}

// The titles a Relay refresh changes: status, show and update items.
Status set_common_titles(const TrayMenuHandles& handles, const DisplayValues& v) {
  const MenuTexts& t = menu_texts(v.language);
  if (Status s = set_title(handles.status, v.status_line); !s.ok()) return s;
  if (Status s = set_title(handles.show, t.show_label); !s.ok()) return s;
  return set_title(handles.update, v.update_known ? t.install_update_label : t.check_updates_label);
}

// Direction and tooltip, then the header decoration, whose answer is the refresh's answer.
Status finish_refresh(AppHandle& app, AppState& state, const DisplayValues& v) {
  // Looked up by id on each refresh; a tray that has gone makes the refresh fail here, after the
  // item titles were set.
  std::shared_ptr<TrayIcon> tray = find_tray(app);
  if (!tray) return error_code("language_failed");
  if (!apply_menu_direction(app, v.language).ok()) return error_code("language_failed");
  if (!tray->set_tooltip(
               tray_tooltip_text(v.language, v.phase, v.shown_as_connected, v.update_known))
           .ok())
    return error_code("language_failed");
  return post_menu_decoration(
      app, state, v.language,
      build_menu_labels(v.language, v.phase, v.shown_as_connected, v.update_known),
      std::string(menu_texts(v.language).menu_help));
}

}  // namespace

// Null when the application is no TrayHost or its host has no backend, so callers must test the
// result.
TrayBackend* tray_backend_of(AppHandle& app) {
  auto* host = dynamic_cast<TrayHost*>(&app);
  return host == nullptr ? nullptr : host->tray_backend();
}

Status apply_menu_direction(AppHandle& app, UiLanguage language) {
  TrayBackend* backend = tray_backend_of(app);
  if (backend == nullptr) return error_code("language_failed");
  return backend->set_right_to_left(is_right_to_left(language));
}

std::shared_ptr<TrayIcon> find_tray(AppHandle& app) {
  TrayBackend* backend = tray_backend_of(app);
  return backend == nullptr ? nullptr : backend->find_tray(kTrayId);
}

// The caller works on the copy after the mutex is released, so a later store does not change the
// set a running refresh uses.
Result<TrayMenuHandles> tray_menu_handles(AppState& state) {
  std::lock_guard<std::mutex> guard(state.tray_menu_mutex);
  if (!state.tray_menu) return error_code("language_failed");
  return *state.tray_menu;
}

void store_tray_menu_handles(AppState& state, TrayMenuHandles handles) {
  // Allocated before locking, so the mutex covers only a pointer exchange.
  auto fresh = std::make_shared<TrayMenuHandles>(std::move(handles));
  std::shared_ptr<TrayMenuHandles> old;
  {
    std::lock_guard<std::mutex> guard(state.tray_menu_mutex);
    old = std::exchange(state.tray_menu, std::move(fresh));
  }
  // `old` is released here, outside the mutex.
}

Status refresh_tray(AppHandle& app, AppState& state, RelayPhase phase) {
  auto handles = tray_menu_handles(state);
  if (!handles.ok()) return handles.error();
  const DisplayValues v = display_values(state, state.current_ui_language(), phase);
  if (Status s = set_common_titles(*handles, v); !s.ok()) return s;
  if (Status s = update_agent_items(state, handles->agents); !s.ok()) return s;
  return finish_refresh(app, state, v);
}

Status refresh_tray_from_state(AppHandle& app, AppState& state) {
  return refresh_tray(app, state, current_relay_phase(state));
}

Status refresh_tray_locked(AppHandle& app, AppState& state) {
  // The phase is read only after this lock is held, so a refresh that had to wait shows the phase
  // of its own turn, not an older one.
  auto lock = state.lock_menu_refresh();
  return refresh_tray_from_state(app, state);
}

// Uses the `language` argument throughout, because the state may still hold the previous one. That
// is why it calls label_agent_items directly: update_agent_items would read the state's language.
Status apply_ui_language(AppHandle& app, AppState& state, UiLanguage language) {
  const DisplayValues v = display_values(state, language, current_relay_phase(state));
  auto handles = tray_menu_handles(state);
  if (!handles.ok()) return handles.error();
  if (Status s = set_common_titles(*handles, v); !s.ok()) return s;
  // This title depends on the language alone, so refresh_tray has no need to set it.
  if (Status s = set_title(handles->quit, menu_texts(language).quit_label); !s.ok()) return s;
  if (Status s = label_agent_items(state, handles->agents, language); !s.ok()) return s;
  if (!refresh_menu_items(app, handles->keep_awake, language, read_menu_keep_awake_status(app))
           .ok())
    return error_code("language_failed");
  return finish_refresh(app, state, v);
}

Status update_agent_items(AppState& state, const std::vector<TrayItemPtr>& items) {
  return label_agent_items(state, items, state.current_ui_language());
}

Status label_agent_items(AppState& state, const std::vector<TrayItemPtr>& items,
                         UiLanguage language) {
  // The handles prepared at start-up hold no agent items, so with them a refresh succeeds here
  // without taking the availability mutex.
  if (items.empty()) return {};
  std::vector<AgentAvailability> list;
  {
    // Copied so that no title is set under the mutex. `readiness` below points into this copy,
    // which therefore has to outlive the loop.
    std::lock_guard<std::mutex> guard(state.agent_availability_mutex);
    list = state.agent_availability;
  }
  // Items are matched by position, not by id: items[0] is labelled codex and items[5] mcode. Items
  // beyond the sixth keep their text, and a shorter list leaves out the later agents.
  static constexpr AgentProvider kOrder[] = {AgentProvider::codex, AgentProvider::claude,
                                             AgentProvider::kimi,  AgentProvider::opencode,
                                             AgentProvider::zcode, AgentProvider::mcode};
  for (std::size_t i = 0; i < items.size() && i < std::size(kOrder); ++i) {
    const AgentReadiness* readiness = nullptr;
    // The first record of a provider wins; with none, the null pointer selects the word for a
    // missing record.
    for (const AgentAvailability& a : list) {
      if (a.provider == kOrder[i]) {
        readiness = &a.status;
        break;
      }
    }
    std::string title(agent_display_name(kOrder[i]));
    title += kTitleSeparator;
    title += agent_status_word(language, readiness);
    if (Status s = set_title(items[i], title); !s.ok()) return s;
  }
  return {};
}

namespace {

// Checks the agents, then after every `wait` that answers true while the tray exists.
void refresh_rounds(AppHandle& app, const std::function<void()>& check_agents,
                    const std::function<bool()>& wait) {
  for (;;) {
    if (check_agents) check_agents();
    // The tray is looked up after the wait, so one that vanished meanwhile ends the loop before
    // another check. The first check runs even when there is no tray.
    if (!wait() || !find_tray(app)) return;
  }
}

}  // namespace

void refresh_tray_loop(AppHandle& app, const std::function<void()>& check_agents,
                       std::chrono::seconds interval,
                       const std::function<void(std::chrono::seconds)>& sleep) {
  // This wait always answers true, so only a missing tray ends the loop, and that is noticed when
  // the wait is over: up to 60 seconds late with the default interval, plus any running check.
  refresh_rounds(app, check_agents, [&] {
    if (sleep)
      sleep(interval);
    else
      std::this_thread::sleep_for(interval);
    return true;
  });
}

void refresh_tray_loop(AppHandle& app, const std::function<void()>& check_agents,
                       const std::stop_token& stop, std::chrono::seconds interval) {
  // refresh_rounds begins with a check, so without this test a thread stopped before its first
  // round would still run one.
  if (stop.stop_requested()) return;
  refresh_rounds(app, check_agents, [&] { return sleep_unless_stopped(stop, interval); });
}

}  // namespace quellora
