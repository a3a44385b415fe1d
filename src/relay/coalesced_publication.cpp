#include "relay/coalesced_publication.h"

#include <thread>

#include "core/state/app_state.h"
#include "core/state/relay_snapshot.h"
#include "platform/app_handle.h"
#include "relay/publish_relay_state.h"

namespace quellora {

void CoalescedPublication::request(AppHandle& app, std::shared_ptr<AppState> state,
                                   bool with_tray) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tray_wanted_ = tray_wanted_ || with_tray;
    if (running_) {
      again_ = true;
      return;
    }
    running_ = true;
  }
  // A thread of its own for each burst: the blocking pool may be busy with exactly the tasks
  // that wait for this status, and the caller must not wait for the tray.
  std::thread([&app, state = std::move(state), self = shared_from_this()] {
    for (;;) {
      bool tray = false;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->again_ = false;
        tray = self->tray_wanted_;
        self->tray_wanted_ = false;
      }
      if (tray) {
        publish_relay_state(app, *state);
      } else {
        // Under the menu-refresh lock like every publication, so the last snapshot taken is
        // the last one sent.
        auto menu_lock = state->lock_menu_refresh();
        (void)emit_relay_status(app, relay_status_snapshot(*state));
      }
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (!self->again_) {
        self->running_ = false;
        self->idle_.notify_all();
        return;
      }
    }
  }).detach();
}

void CoalescedPublication::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !running_; });
}

}  // namespace quellora
