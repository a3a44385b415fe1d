// The start-up stage that brings up the native side: the host becomes a tray application,
// builds its tray menu and icon, decides whether the tray makes the window reachable (or
// falls back to a taskbar entry), and shows the window unless started in the background.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/ui_language.h"
#include "platform/tray.h"
#include "shell/tray/tray_menu_handles.h"

namespace quellora {

class AppHandle;
class AppState;

// A failed step appends "quellora:startup_failed" to the log (the step's own text is not
// logged); answers whether the step succeeded.
bool report_startup_step(AppState& state, const Status& step);

struct PreparedTray {
  TrayIconDesc icon;
  TrayMenuHandles handles;
  std::string accessibility_label;
  UiLanguage language = kUiLanguageEnglish;
};

// Builds the icon, stores the handles and decorates the menu header. Answers whether the
// header was decorated (a failed decoration is logged here; a header that no tray host shows
// is decorated all the same, and the visibility check that follows decides), or the backend's
// error.
Result<bool> build_tray_icon(AppHandle& app, AppState& state, PreparedTray tray);

struct TrayWindowStageOptions {
  bool background = false;
  // Checks the agent programs; the tray refresh thread runs it once a minute.
  std::function<void()> check_agents;
  // Starts the tray refresh thread; when empty, a thread owned by the application's
  // OwnedThreads (none when it manages nothing). Tests capture the body.
  std::function<void(std::function<void()>)> start_thread;
};

// Runs on the main thread inside the start-up sequence, once the state is managed.
void start_tray_and_window(AppHandle& app, const std::shared_ptr<AppState>& state,
                           TrayWindowStageOptions options);

}  // namespace quellora
