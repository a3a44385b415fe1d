// Bringing the tray's texts, tooltip and header decoration up to date. Every function here
// except refresh_tray_locked expects its caller to hold the menu-refresh lock, so two
// refreshes never interleave.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "core/result.h"
#include "core/state/relay_phase.h"
#include "core/ui_language.h"
#include "platform/tray.h"

namespace quellora {

class AppHandle;
class AppState;

inline constexpr const char* kTrayId = "tambrix-tray";

// The tray icon "tambrix-tray" of this application, or null.
std::shared_ptr<TrayIcon> find_tray(AppHandle& app);

// Lays the tray menus and the host's other native widgets out in the language's direction.
Status apply_menu_direction(AppHandle& app, UiLanguage language);

// Relabels the status, show and update items, the tooltip and the header for `phase`; the
// quit item and the keep-awake submenu stay as they are.
Status refresh_tray(AppHandle& app, AppState& state, RelayPhase phase);
// refresh_tray with the phase of a fresh Relay status snapshot.
Status refresh_tray_from_state(AppHandle& app, AppState& state);
// Takes the menu-refresh lock itself around refresh_tray_from_state.
Status refresh_tray_locked(AppHandle& app, AppState& state);
// Relabels everything the menu shows in `language`.
Status apply_ui_language(AppHandle& app, AppState& state, UiLanguage language);

// Labels the agent items from the stored availability list (at most six).
Status update_agent_items(AppState& state, const std::vector<TrayItemPtr>& items);
// The same in a given language (a language change labels before the state holds it).
Status label_agent_items(AppState& state, const std::vector<TrayItemPtr>& items,
                         UiLanguage language);

// Body of the tray refresh thread: checks the agents, then every `interval` while the tray
// exists. `sleep` is the wait between rounds (tests pass a fake).
void refresh_tray_loop(AppHandle& app, const std::function<void()>& check_agents,
                       std::chrono::seconds interval = std::chrono::seconds(60),
                       const std::function<void(std::chrono::seconds)>& sleep = {});
// The same as an owned thread runs it: a stop request cuts the wait short and ends the loop.
void refresh_tray_loop(AppHandle& app, const std::function<void()>& check_agents,
                       const std::stop_token& stop,
                       std::chrono::seconds interval = std::chrono::seconds(60));

}  // namespace quellora
