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

#include "core/result.h"
#include "core/state/relay_phase.h"
#include "core/ui_language.h"

namespace quellora {

class AppState;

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
};

}  // namespace quellora
