// The application handle: what the host's logic needs of the desktop around it. The GTK
// backend implements it for the real application; tests use a fake. Keeping the tray and
// window behind it lets the core and Relay logic run without a display.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/state/relay_phase.h"
#include "core/ui_language.h"
#include "platform/activation_policy.h"

namespace quellora {

class AppState;
class MainWindow;
class StateRegistry;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The managed shared state; null before the start-up sequence registered it.
  virtual std::shared_ptr<AppState> app_state() const = 0;

  // Sends an event to the page; `payload_json` is a JSON text ("null" for none).
  virtual Status emit_event(std::string_view name, const std::string& payload_json) = 0;

  // Tray refreshes, each answering "quellora:language_failed" (or a snapshot error) on failure.
  // The caller holds the menu-refresh lock where the names say so.
  virtual Status refresh_tray(AppState& state, RelayPhase phase) = 0;
  virtual Status refresh_tray_from_state(AppState& state) = 0;
  virtual Status apply_ui_language(AppState& state, UiLanguage language) = 0;

  // The login item.
  virtual Result<bool> autostart_is_enabled() = 0;
  virtual Status autostart_set_enabled(bool enabled) = 0;

  // Finds the main window, un-minimises, shows and focuses it; "quellora:window_failed".
  virtual Status reveal_main_window() = 0;

  // The host's version text.
  virtual std::string version() const = 0;

  // Folders: the application data folder, the diagnostics (log) folder, the user's Documents.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> diagnostics_dir() const = 0;
  virtual std::optional<std::filesystem::path> documents_dir() const = 0;

  // The Relay executable beside the host's own executable.
  virtual std::filesystem::path relay_executable() const = 0;

  // Runs `task` on the main thread and waits for it; runs it at once on the main thread.
  virtual void run_on_main_thread(const std::function<void()>& task) = 0;
  // Hands `task` to the main thread without waiting.
  virtual void post_to_main_thread(std::function<void()> task) = 0;
  // Runs `task` on the blocking pool.
  virtual void spawn_blocking(std::function<void()> task) = 0;

  // The members below have failing defaults so that small test fakes need not carry them.

  // Managed objects by type (the shared state is registered here by the start-up sequence).
  virtual StateRegistry* states() { return nullptr; }

  // The window labelled "main"; null when there is none.
  virtual MainWindow* main_window() { return nullptr; }

  // Whether the caller runs on the main thread.
  virtual bool is_main_thread() const { return false; }

  // Applies the policy on the main thread; called elsewhere it only hands the change over.
  virtual Status set_activation_policy(ActivationPolicy) { return error_code("window_failed"); }
  // True only on the main thread and while the regular policy is in force.
  virtual bool uses_regular_activation_policy() { return false; }

  // Asks the event loop to end with `code`; the request passes the run-event handler first.
  virtual void request_exit(int /*code*/) {}
  // Ends the event loop like an exit with status 0, then starts the host again.
  virtual void request_restart() {}

  // Opens a web page or file with the desktop's default program (argument vector, no shell).
  // Waits for the opener, up to its time limit, so it is never called on the main thread.
  virtual Status open_url(std::string_view) { return error_code("open_web_failed"); }
  // Starts `program args...` in a terminal window, again without a shell.
  virtual Status open_in_terminal(const std::string& /*program*/,
                                  const std::vector<std::string>& /*args*/) {
    return error_code("agent_login_failed");
  }

  // A non-modal message dialog; answers once it is shown, not when it is closed.
  virtual Status show_message_dialog(const std::string& /*title*/, const std::string& /*text*/) {
    return error_code("window_failed");
  }
  // The folder picker; blocks the calling thread (never the main thread) until the user
  // answers. An empty optional means the user cancelled.
  virtual Result<std::optional<std::filesystem::path>> pick_folder(
      const std::string& /*title*/, const std::optional<std::filesystem::path>& /*start*/) {
    return error_code("workspace_picker_failed");
  }
};

}  // namespace quellora
