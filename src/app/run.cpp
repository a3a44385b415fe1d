#include "app/run.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/host_shutdown.h"
#include "commands/router.h"
#include "core/environment.h"
#include "core/state/platform_info.h"
#include "platform/app_context.h"
#include "platform/background_flag.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/tray_backend/gtk_tray_backend.h"
#include "platform/page_assets.h"
#include "platform/updater/program_install.h"
#include "platform/updater/updater_plugin.h"
#include "process/child_process.h"
#include "process/exit_signals.h"
#include "relay/stop_relay.h"
#include "runtime/unexpected_failure.h"
#include "shell/exit/display_loss.h"
#include "shell/exit/quit.h"
#include "shell/exit/run_events.h"
#include "shell/present_window.h"
#include "shell/setup_app.h"
#include "shell/tray/tray_refresh.h"
#include "shell/window/main_window_events.h"

namespace quellora {
namespace {

constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;
constexpr const char* kAutomationArgument = "--automation";

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// The configuration is made on a thread of its own with an 8 MiB stack, whatever the main
// thread's stack is; the main thread only waits for it.
AppContext create_context_on_own_thread() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  if (pthread_attr_setstacksize(&attr, kContextThreadStack) != 0 ||
      pthread_create(
          &thread, &attr,
          +[](void* data) -> void* {
            pthread_setname_np(pthread_self(), "create-config");
            static_cast<Job*>(data)->context = generate_app_context(embedded_page_assets());
            return nullptr;
          },
          &job) != 0) {
    pthread_attr_destroy(&attr);
    stop("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) stop("failed to create the application configuration");
  return std::move(*job.context);
}

gtk::GtkAppHooks host_hooks(bool background, const UpdaterConfig& updater_config) {
  gtk::GtkAppHooks hooks;
  hooks.bridge.invoke_handler = [](AppHandle& app, std::string_view command,
                                   const nlohmann::json& args, PageResponder respond) {
    return invoke_handler(app, command, args, std::move(respond));
  };
  // The window may only restart the host; the bridge never passes `exit` on.
  hooks.bridge.process_restart = [](AppHandle& app, PageResponder respond) {
    process_plugin_handler(app, "restart", nlohmann::json::object(), std::move(respond));
  };
  // Made on the first call, when the application can say where it runs from; kept for the
  // life of the process, since its downloads run on the blocking pool.
  hooks.bridge.updater = [updater_config, made = std::make_shared<std::unique_ptr<Updater>>()](
                             AppHandle& app, std::string_view operation, const nlohmann::json& args,
                             PageResponder respond) {
    std::unique_ptr<Updater>& updater = *made;
    if (!updater)
      updater = std::make_unique<Updater>(updater_settings(updater_config, app.version(),
                                                           app.relay_executable().parent_path(),
                                                           platform_descriptor().update_target));
    updater->handle(app, operation, args, std::move(respond));
  };
  hooks.setup = [background](AppHandle& app) {
    SetupOptions options;
    options.start_performance_sampler = start_performance_sampler;
    options.leave_at = leave_start_at;
    return setup_app(app, background, std::move(options));
  };
  hooks.on_run_event = [](AppHandle& app, RunEvent& event) { on_run_event(app, event); };
  hooks.on_main_window_event = [](AppHandle& app, WindowEvent& event) {
    on_main_window_event(app, event);
  };
  hooks.on_quit_shortcut = [](AppHandle& app) { on_quit_shortcut(app); };
  hooks.on_second_instance = [](AppHandle& app, SecondLaunch launch) {
    on_second_instance(app, std::move(launch.args), std::move(launch.cwd));
  };
  hooks.make_tray_backend = [] { return gtk::make_gtk_tray_backend(); };
  hooks.on_display_lost = [](AppHandle& app) {
    // Time for the stop itself and for the two records around it.
    leave_after_display_loss(app, relay_stop_time_limit() + std::chrono::seconds(1));
  };
  hooks.refresh_tray = [](AppHandle& app, AppState& state, RelayPhase phase) {
    return refresh_tray(app, state, phase);
  };
  hooks.refresh_tray_from_state = [](AppHandle& app, AppState& state) {
    return refresh_tray_from_state(app, state);
  };
  hooks.apply_ui_language = [](AppHandle& app, AppState& state, UiLanguage language) {
    return apply_ui_language(app, state, language);
  };
  return hooks;
}

}  // namespace

int run(int argc, char** argv) {
  // Under test a task that an exception ends is a programming error: it ends the host, so the
  // test that caused it fails rather than pass with the failure contained.
  set_unexpected_failures_fatal(is_test_mode());
  // Until the event loop takes the exit signals over, a start-up that one finds held up in a
  // step without a limit of its own is given as long as the end of the host's joins.
  start_exit_limit(kShutdownTimeLimit);
  std::vector<std::string> args(argv, argv + argc);
  const bool background = has_background_flag(args);
  bool automation = false;
  for (const auto& a : args) automation = automation || a == kAutomationArgument;
  ignore_sigpipe();
  // Past a file-size limit a write must fail as a write (EFBIG), not end the host; children
  // start with the default disposition again.
  ::signal(SIGXFSZ, SIG_IGN);

  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();

  // An exit signal before the set-up ends the host here: nothing has been recorded or started
  // that would need an exit of its own, so it ends as quietly as a second launch does.
  auto leave_quietly = [](std::unique_ptr<gtk::GtkApp> app) {
    app.reset();
    end_start_exit_limit();
    report_threads_at_exit();
    return 0;
  };
  AppContext context = create_context_on_own_thread();
  if (leave_start_at("configured")) return leave_quietly(nullptr);
  const UpdaterConfig updater_config = context.updater;
  gtk::GtkAppOptions options{
      .context = std::move(context), .args = args, .cwd = cwd, .automation = automation};
  auto app = gtk::GtkApp::build(std::move(options), host_hooks(background, updater_config));
  if (!app && exit_signal_came()) return leave_quietly(nullptr);
  if (!app) stop("error while building Quellora desktop application: " + app.error_text());
  if (!*app) {  // a running host took this launch's arguments
    end_start_exit_limit();
    return 0;
  }
  // Now that this is the only host: an update that a kill cut short is finished or cleared away
  // before anything runs from the program folder. A host leaving already runs nothing from it
  // and leaves that to the next start.
  if (leave_start_at("window")) return leave_quietly(std::move(*app));
  finish_interrupted_install((*app)->relay_executable().parent_path());
  if (leave_start_at("recovered")) return leave_quietly(std::move(*app));
  const int status = (*app)->run();
  // The Relay was stopped before the loop ended; what is left are the threads, joined while
  // the main thread still releases hand-overs that can no longer run.
  const auto deadline = std::chrono::steady_clock::now() + kShutdownTimeLimit;
  AppHandle& handle = **app;
  if (!gtk::finish_off_main([&handle, deadline] { (void)join_host_threads(handle, deadline); },
                            deadline)) {
    std::fflush(nullptr);
    // A task still blocked past the time limit: nothing may wait for it any longer.
    std::_Exit(status);
  }
  app->reset();
  // In test mode, the very end of the exit held until one more exit signal came.
  pause_for_exit_signal_at("exited");
  report_threads_at_exit();
  return status;
}

}  // namespace quellora
