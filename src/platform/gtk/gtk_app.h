// The GTK 3 + WebKitGTK application: the one window with its web view, the page bridge, the
// run loop with its run events, single instance, the login item, dialogs and the opener.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/state_registry.h"
#include "platform/app_context.h"
#include "platform/app_handle.h"
#include "platform/page_bridge.h"
#include "platform/run_event.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "process/exit_signals.h"

namespace quellora::gtk {

class GtkMainWindow;
class PageView;

// What the host's own logic plugs into the application.
struct GtkAppHooks {
  PageBridgeHooks bridge;
  // Called once on the main thread when the loop is ready; an error ends the process.
  std::function<Status(AppHandle&)> setup;
  std::function<void(AppHandle&, RunEvent&)> on_run_event;
  std::function<void(AppHandle&, WindowEvent&)> on_main_window_event;
  // The window's quit shortcut (Ctrl+Q), on the main thread.
  std::function<void(AppHandle&)> on_quit_shortcut;
  // Called on the main thread with what a later launch handed over.
  std::function<void(AppHandle&, SecondLaunch)> on_second_instance;
  // The tray's refreshes (the application handle delegates to them).
  std::function<Status(AppHandle&, AppState&, RelayPhase)> refresh_tray;
  std::function<Status(AppHandle&, AppState&)> refresh_tray_from_state;
  std::function<Status(AppHandle&, AppState&, UiLanguage)> apply_ui_language;
  // Called when the X display is lost, on the thread that met the loss; must end the
  // process (the toolkit cannot go on). Without it the toolkit's own handler ends it.
  std::function<void(AppHandle&)> on_display_lost;
  // Makes the tray backend once GTK is up; may be absent.
  std::function<std::unique_ptr<TrayBackend>()> make_tray_backend;
};

struct GtkAppOptions {
  AppContext context;
  std::vector<std::string> args;  // the process's arguments, program path first
  std::string cwd;
  // Lets WebKitWebDriver drive the window; honoured only in test mode.
  bool automation = false;
};

class GtkApp : public AppHandle, public TrayHost {
 public:
  // Claims the single instance, then starts GTK and creates the window, hidden. Answers null
  // when a running host took this launch's arguments: the caller then ends with status 0.
  static Result<std::unique_ptr<GtkApp>> build(GtkAppOptions options, GtkAppHooks hooks);
  ~GtkApp() override;

  // Runs the loop on this (the main) thread; answers the exit status. After a restart the
  // new process has been started when this returns.
  int run();

  // ---- AppHandle ----
  std::shared_ptr<AppState> app_state() const override;
  Status emit_event(std::string_view name, const std::string& payload_json) override;
  Status refresh_tray(AppState& state, RelayPhase phase) override;
  Status refresh_tray_from_state(AppState& state) override;
  Status apply_ui_language(AppState& state, UiLanguage language) override;
  Result<bool> autostart_is_enabled() override;
  Status autostart_set_enabled(bool enabled) override;
  Status reveal_main_window() override;
  std::string version() const override;
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> diagnostics_dir() const override;
  std::optional<std::filesystem::path> documents_dir() const override;
  std::filesystem::path relay_executable() const override;
  void run_on_main_thread(const std::function<void()>& task) override;
  void post_to_main_thread(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  StateRegistry* states() override { return &states_; }
  MainWindow* main_window() override;
  bool is_main_thread() const override;
  Status set_activation_policy(ActivationPolicy policy) override;
  bool uses_regular_activation_policy() override;
  void request_exit(int code) override;
  void request_restart() override;
  Status open_url(std::string_view url) override;
  Status open_in_terminal(const std::string& program,
                          const std::vector<std::string>& args) override;
  Status show_message_dialog(const std::string& title, const std::string& text) override;
  Result<std::optional<std::filesystem::path>> pick_folder(
      const std::string& title, const std::optional<std::filesystem::path>& start) override;

  // ---- TrayHost ----
  TrayBackend* tray_backend() override { return tray_backend_.get(); }

  const AppContext& context() const { return options_.context; }

  // An exit that the host did not ask for (a terminate signal): it carries no status code.
  void request_exit_without_code();

 private:
  GtkApp(GtkAppOptions options, GtkAppHooks hooks);
  Status create_window();
  // Main thread: one exit request through the run-event handler.
  // `restart`: the request is the restart's own exit; only that one, once let through,
  // starts the process again, so another request held back meanwhile cannot cancel it.
  void handle_exit_request(std::optional<int> code, bool restart = false);
  void handle_page_message(std::string_view message, PageResponder respond);
  void handle_close_request();
  // Main thread: hands links from the command line to the run-event handler.
  void deliver_opened_links(std::vector<std::string> links);
  void restart_process();
  // Main thread, once set-up has run: the loop's handlers take the exit signals from start-up.
  // Answers true when one came meanwhile; its exit request has been made.
  bool take_over_exit_signals();

  GtkAppOptions options_;
  GtkAppHooks hooks_;
  std::filesystem::path executable_;
  std::unique_ptr<SingleInstance> single_instance_;
  StateRegistry states_;
  std::unique_ptr<GtkMainWindow> window_;
  std::unique_ptr<PageView> page_;
  std::unique_ptr<TrayBackend> tray_backend_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  int exit_code_ = 0;
  std::array<unsigned, std::size(kExitSignals)> signal_sources_{};  // their GLib sources
  bool loop_running_ = false;
  std::atomic<bool> restart_requested_{false};

  friend class GtkMainWindow;
  friend class PageView;
};

}  // namespace quellora::gtk
