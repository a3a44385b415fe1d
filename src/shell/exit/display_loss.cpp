#include "shell/exit/display_loss.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "shell/exit/exit_hooks.h"

namespace quellora {

void leave_after_display_loss(AppHandle& app, std::chrono::milliseconds limit) {
  static constexpr int kStatus = 1;
  std::fprintf(stderr, "Quellora: the connection to the display was lost\n");
  std::fflush(stderr);
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread([&app, done] {
    exit_hooks().record_lifecycle_event(app, "desktop_exit_requested", kStatus);
    if (std::shared_ptr<AppState> state = app.app_state()) {
      // Nothing may start a Relay from now on. Another stop for exit may be under way; this
      // one ends the process either way, so it goes ahead rather than wait for a main loop
      // that will never run again.
      (void)state->begin_stop_for_exit();
      (void)exit_hooks().stop_relay_for_exit(app, *state);
    }
    exit_hooks().record_lifecycle_event(app, "desktop_exited", std::nullopt);
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  {
    std::unique_lock<std::mutex> lock(done->mutex);
    done->cv.wait_for(lock, limit, [&] { return done->done; });
  }
  std::fflush(nullptr);
  ::_exit(kStatus);
}

}  // namespace quellora
