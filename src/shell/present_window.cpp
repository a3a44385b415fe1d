#include "shell/present_window.h"

#include <atomic>
#include <memory>

#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "platform/background_flag.h"
#include "shell/report_error.h"
#include "shell/window/window_reachability.h"

namespace quellora {
namespace {

// Process-wide and outside AppState, which may not exist yet. Every access is one atomic
// exchange, so exactly one party sees each request.
std::atomic<bool> present_requested{false};

}  // namespace

bool take_present_request() {
  return present_requested.exchange(false);
}

void present_main_window(AppHandle& app) {
  std::shared_ptr<AppState> state = app.app_state();
  while (!state) {
    present_requested.exchange(true);
    if (app.reveal_main_window()) {
      present_requested.exchange(false);
      return;
    }
    state = app.app_state();
    // Still starting: the start-up sequence shows the window when it ends.
    if (!state) return;
    // The start-up sequence took the request already and will show the window itself.
    if (!present_requested.exchange(false)) return;
    // Otherwise the request is still ours; handle it as one made with the state present.
  }

  Status revealed = app.reveal_main_window();
  if (revealed) return;
  // Keep the application reachable even though the window could not be shown.
  app.post_to_main_thread([&app, state] { check_window_hide_recovery(app, state); });
  report_error(app, *state, revealed.error_text());
}

void on_second_instance(AppHandle& app, std::vector<std::string> argv, std::string /*cwd*/) {
  // A later start by the login item never shows the window.
  if (has_background_flag(argv)) return;
  app.spawn_blocking([&app] { present_main_window(app); });
}

}  // namespace quellora
