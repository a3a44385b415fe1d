#include "platform/gtk/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>

#include "core/app_folders.h"
#include "core/environment.h"
#include "core/main_thread.h"
#include "core/state/app_state.h"
#include "core/user_folders.h"
#include "platform/autostart.h"
#include "platform/gtk/display_loss_handler.h"
#include "platform/gtk/gtk_main_window.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/page_background.h"
#include "platform/gtk/page_painting.h"
#include "platform/gtk/page_view.h"
#include "platform/link_arguments.h"
#include "platform/opener.h"
#include "platform/page_event.h"
#include "platform/reveal_window.h"
#include "process/exit_signals.h"
#include "process/spawn.h"
#include "runtime/runtime.h"

namespace quellora::gtk {
namespace {

std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// In test mode the benchmarks learn when the page's first command arrived: the CLOCK_MONOTONIC
// time in nanoseconds is written once to the file TAMBRIX_TEST_FIRST_COMMAND names.
void note_first_page_message() {
  static bool noted = false;
  if (noted) return;
  noted = true;
  const auto path = test_seam("TAMBRIX_TEST_FIRST_COMMAND");
  if (!path) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (FILE* f = std::fopen(path->c_str(), "w")) {
    std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(f);
  }
}

// In test mode the folder picker can answer without showing the native dialog, which an
// automated session cannot drive: TAMBRIX_TEST_PICKED_FOLDER names the folder "picked", and an
// empty value stands for a cancelled dialog.
std::optional<std::optional<std::filesystem::path>> test_picked_folder() {
  if (!is_test_mode()) return std::nullopt;
  const auto v = environment_variable("TAMBRIX_TEST_PICKED_FOLDER");
  if (!v) return std::nullopt;
  if (v->empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::filesystem::path(*v));
}

// The application the exit signals' sources ask to end; main thread only. The sources stay
// for the life of the process: removing the last one of a signal gives it its default action
// again, and a signal at the very end of an orderly exit would then end the host by it.
GtkApp* g_exit_signal_target = nullptr;

gboolean on_terminate_signal(gpointer sig) {
  bound_exit_after(GPOINTER_TO_INT(sig));
  // A signal from outside is an exit that the host did not ask for: it carries no code.
  if (g_exit_signal_target != nullptr) g_exit_signal_target->request_exit_without_code();
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkApp::GtkApp(GtkAppOptions options, GtkAppHooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)), executable_(own_executable()) {}

GtkApp::~GtkApp() {
  if (g_exit_signal_target == this) g_exit_signal_target = nullptr;  // a late signal finds none
  page_.reset();
  window_.reset();
  if (single_instance_) single_instance_->release();
}

Result<std::unique_ptr<GtkApp>> GtkApp::build(GtkAppOptions options, GtkAppHooks hooks) {
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(options), std::move(hooks)));
  // Before the single instance's listener thread: the environment is only changed while no
  // other thread reads it.
  prefer_cpu_page_painting();

  // The single instance acts first: a later launch hands over before anything is shown.
  auto data = quellora::app_data_dir();
  if (!data) return Error{"no home folder for the application data"};
  // A launch asked to end while it waits for the running host ends without handing over.
  auto claim = SingleInstanceClaim::claim(
      single_instance_dir(*data), app->options_.context.identifier,
      SecondLaunch{app->options_.args, app->options_.cwd}, kSecondLaunchPatience, exit_signal_came);
  if (!claim) return claim.error();
  if (!claim->primary) return std::unique_ptr<GtkApp>();
  app->single_instance_ = std::move(claim->primary);

  // Listen at once, so a launch made while the window is still being built is answered
  // quickly; what it hands over waits in the main loop's queue until the loop runs.
  mark_main_thread();
  GtkApp* raw = app.get();
  app->single_instance_->start_listening([raw](SecondLaunch launch) {
    raw->post_to_main_thread([raw, launch = std::move(launch)]() mutable {
      auto links = link_arguments(launch.args);
      if (raw->hooks_.on_second_instance) raw->hooks_.on_second_instance(*raw, std::move(launch));
      raw->deliver_opened_links(std::move(links));
    });
  });
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  if (app->hooks_.on_display_lost)
    install_display_loss_handler([raw, lost = app->hooks_.on_display_lost] { lost(*raw); });
  g_set_prgname("quellora");
  g_set_application_name(app->options_.context.product_name.c_str());

  if (app->hooks_.make_tray_backend) app->tray_backend_ = app->hooks_.make_tray_backend();
  if (auto status = app->create_window(); !status) return status.error();

  return app;
}

Status GtkApp::create_window() {
  auto data = quellora::app_data_dir();
  if (!data) return Error{"no home folder for the application data"};
  const bool automation = options_.automation && is_test_mode();
  page_ = std::make_unique<PageView>(
      options_.context, *data, automation,
      PageView::Callbacks{
          .on_message = [this](std::string_view message,
                               PageResponder respond) { handle_page_message(message, respond); },
          .on_close = [this] { request_exit(0); }});
  // The load starts the web process, which takes longer to come up than the window takes to be
  // made: the two overlap.
  page_->load();
  window_ = std::make_unique<GtkMainWindow>(
      options_.context.window, [this] { handle_close_request(); },
      [this] {
        if (hooks_.on_quit_shortcut) hooks_.on_quit_shortcut(*this);
      });
  // Until the page has loaded the view is not drawn and the window shows its background: the
  // page's own colour, so the start shows no frame of another.
  window_->set_background_colour(page_background_rgb());
  window_->set_content(page_->widget(), page_->keyboard_target());
  // Realised but not mapped: the window exists at its size from the start, still hidden.
  gtk_widget_realize(GTK_WIDGET(window_->window()));
  return {};
}

int GtkApp::run() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer self) -> gboolean {
        auto* app = static_cast<GtkApp*>(self);
        if (app->hooks_.setup) {
          auto status = app->hooks_.setup(*app);
          if (!status) {
            g_printerr("error while running Quellora desktop application: %s\n",
                       status.error_text().c_str());
            std::_Exit(1);
          }
        }
        if (app->take_over_exit_signals()) return G_SOURCE_REMOVE;
        // A link the host was started with is handled like one opened while it runs.
        app->deliver_opened_links(link_arguments(app->options_.args));
        // In test mode: the main thread held here, as a library's synchronous call can hold it.
        hold_at("running");
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  close_main_queue();
  if (restart_requested_) restart_process();
  return exit_code_;
}

bool GtkApp::take_over_exit_signals() {
  // Installed before the start-up's own handling ends, so no signal falls between the two.
  static bool sources_added = false;
  if (!sources_added) {
    for (int sig : kExitSignals) g_unix_signal_add(sig, on_terminate_signal, GINT_TO_POINTER(sig));
    sources_added = true;
  }
  g_exit_signal_target = this;
  // However the main thread is held from now on (a library's synchronous call), an exit signal
  // ends the process within the bound.
  bound_exit_signals(kExitSignalLimit);
  end_start_exit_limit();
  if (!exit_signal_came()) return false;
  // One that came during start-up is an exit request like any later one.
  request_exit_without_code();
  return true;
}

void GtkApp::deliver_opened_links(std::vector<std::string> links) {
  assert_main_thread();
  if (links.empty() || !hooks_.on_run_event) return;
  RunEvent event;
  event.kind = RunEvent::Kind::Opened;
  event.urls = std::move(links);
  hooks_.on_run_event(*this, event);
}

void GtkApp::request_exit(int code) {
  post_to_main_thread([this, code] { handle_exit_request(code); });
}

void GtkApp::request_exit_without_code() {
  post_to_main_thread([this] { handle_exit_request(std::nullopt); });
}

void GtkApp::request_restart() {
  post_to_main_thread([this] { handle_exit_request(0, true); });
}

void GtkApp::handle_exit_request(std::optional<int> code, bool restart) {
  assert_main_thread();
  if (!loop_running_) return;
  const auto handler = [this](RunEvent& event) {
    if (hooks_.on_run_event) hooks_.on_run_event(*this, event);
  };
  (void)deliver_exit_request(handler, code, [this, code, restart] {
    restart_requested_ = restart;
    exit_code_ = code.value_or(0);
    loop_running_ = false;
    gtk_main_quit();
  });
}

void GtkApp::restart_process() {
  // The lock must be free before the new process looks for it, or the new process would hand
  // its arguments to this one, which is ending, and the restart would be lost.
  if (single_instance_) single_instance_->release();
  std::vector<std::string> args = options_.args;
  if (args.empty()) args.push_back(executable_.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new process starts clean: default signal dispositions, nothing blocked and no
  // descriptor of this one above the standard three.
  SpawnPlan plan;
  plan.program = executable_.c_str();
  plan.argv = argv.data();
  if (!spawn_process(plan)) g_printerr("Quellora: the restart could not start the new process\n");
}

void GtkApp::handle_close_request() {
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  event.window_label = window_->label();
  if (hooks_.on_main_window_event) {
    hooks_.on_main_window_event(*this, event);
    if (!event.close_prevented) (void)window_->hide();  // closing never destroys the window
  } else {
    (void)window_->hide();
  }
}

void GtkApp::handle_page_message(std::string_view message, PageResponder respond) {
  note_first_page_message();
  quellora::handle_page_message(*this, hooks_.bridge, message, std::move(respond));
}

std::shared_ptr<AppState> GtkApp::app_state() const {
  return states_.try_get<AppState>();
}

Status GtkApp::emit_event(std::string_view name, const std::string& payload_json) {
  auto script = page_event_script(name, payload_json);
  if (!script) return script.error();
  if (!page_) return Error{"no window to send the event to"};
  if (!post_to_main([this, script = std::move(*script)] {
        if (page_) page_->run_script(script);
      }))
    return Error{"the event loop has ended"};
  return {};
}

Status GtkApp::refresh_tray(AppState& state, RelayPhase phase) {
  if (!hooks_.refresh_tray) return error_code("language_failed");
  return hooks_.refresh_tray(*this, state, phase);
}

Status GtkApp::refresh_tray_from_state(AppState& state) {
  if (!hooks_.refresh_tray_from_state) return error_code("language_failed");
  return hooks_.refresh_tray_from_state(*this, state);
}

Status GtkApp::apply_ui_language(AppState& state, UiLanguage language) {
  if (!hooks_.apply_ui_language) return error_code("language_failed");
  return hooks_.apply_ui_language(*this, state, language);
}

Result<bool> GtkApp::autostart_is_enabled() {
  auto entry = autostart_entry_path();
  if (!entry) return entry.error();
  return XdgAutostart(*entry, executable_, options_.context.product_name).is_enabled();
}

Status GtkApp::autostart_set_enabled(bool enabled) {
  auto entry = autostart_entry_path();
  if (!entry) return entry.error();
  return XdgAutostart(*entry, executable_, options_.context.product_name).set_enabled(enabled);
}

Status GtkApp::reveal_main_window() {
  return reveal_window(main_window());
}

std::string GtkApp::version() const {
  return options_.context.package.version;
}

Result<std::filesystem::path> GtkApp::app_data_dir() const {
  auto dir = quellora::app_data_dir();
  if (!dir) return Error{"no home folder for the application data"};
  return *dir;
}

Result<std::filesystem::path> GtkApp::diagnostics_dir() const {
  auto dir = quellora::diagnostics_dir();
  if (!dir) return Error{"no home folder for the diagnostics"};
  return *dir;
}

std::optional<std::filesystem::path> GtkApp::documents_dir() const {
  return quellora::documents_dir();
}

std::filesystem::path GtkApp::relay_executable() const {
  return executable_.parent_path() / "quellora-core";
}

void GtkApp::run_on_main_thread(const std::function<void()>& task) {
  run_on_main(task);
}

void GtkApp::post_to_main_thread(std::function<void()> task) {
  post_to_main(std::move(task));
}

void GtkApp::spawn_blocking(std::function<void()> task) {
  spawn_blocking_task(std::move(task));
}

MainWindow* GtkApp::main_window() {
  return window_.get();
}

bool GtkApp::is_main_thread() const {
  return on_main_thread();
}

Status GtkApp::set_activation_policy(ActivationPolicy policy) {
  auto apply = [this, policy] {
    policy_ = policy;
    if (window_) window_->set_skip_taskbar(policy == ActivationPolicy::Accessory);
  };
  if (on_main_thread()) {
    apply();
    return {};
  }
  if (!post_to_main(apply)) return Error{"the event loop has ended"};
  return {};
}

bool GtkApp::uses_regular_activation_policy() {
  return on_main_thread() && policy_ == ActivationPolicy::Regular;
}

Status GtkApp::open_url(std::string_view url) {
  if (!open_with_desktop(url)) return error_code("open_web_failed");
  return {};
}

Status GtkApp::open_in_terminal(const std::string& program, const std::vector<std::string>& args) {
  if (!open_in_terminal_window(program, args)) return error_code("agent_login_failed");
  return {};
}

Status GtkApp::show_message_dialog(const std::string& title, const std::string& text) {
  bool shown = run_on_main([&] {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                               GTK_BUTTONS_OK, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options_.context.product_name.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
  if (!shown) return error_code("window_failed");
  return {};
}

Result<std::optional<std::filesystem::path>> GtkApp::pick_folder(
    const std::string& title, const std::optional<std::filesystem::path>& start) {
  if (on_main_thread()) return error_code("workspace_picker_failed");
  if (auto picked = test_picked_folder()) return *picked;
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto future = answer->get_future();
  bool posted = post_to_main([this, title, start, answer] {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), window_ ? window_->window() : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
    auto* holder = new std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>(answer);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* p =
              static_cast<std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>*>(
                  data);
          std::optional<std::filesystem::path> picked;
          if (response == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (name != nullptr) picked = std::filesystem::path(name);
            g_free(name);
          }
          (*p)->set_value(std::move(picked));
          g_object_unref(dialog);
        }),
        holder,
        +[](gpointer data, GClosure*) {
          delete static_cast<std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>*>(
              data);
        },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  if (!posted) return error_code("workspace_picker_failed");
  return future.get();
}

}  // namespace quellora::gtk
