#include "relay/coalesced_publication.h"

#include <utility>

#include "core/state/app_state.h"
#include "core/state/relay_snapshot.h"
#include "core/state/state_sink.h"
#include "relay/publish_relay_state.h"
#include "runtime/owned_threads.h"
#include "runtime/unexpected_failure.h"

namespace quellora {

CoalescedPublication::~CoalescedPublication() {
  wait_idle();
}

void CoalescedPublication::request(StateSink& app, std::shared_ptr<AppState> state,
                                   bool with_tray) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tray_wanted_ = tray_wanted_ || with_tray;
  }
  if (!runs_.request()) return;
  // A thread of its own for each burst: the blocking pool may be busy with exactly the tasks
  // that wait for this status, and the caller must not wait for the tray. The previous
  // burst's thread has said it is done, so joining it is short.
  std::lock_guard<std::mutex> join_lock(join_mutex_);
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this, &app, state = std::move(state)] {
    name_this_thread("relay-publish");
    // A task like those of the pools: a failure ends this burst only, and the next request
    // starts a new one.
    auto burst = [&] { run(app, state); };
    run_reporting_failure("the Relay status publication", burst);
  });
}

void CoalescedPublication::run(StateSink& app, const std::shared_ptr<AppState>& state) {
  runs_.run([&] {
    bool tray = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tray = std::exchange(tray_wanted_, false);
    }
    if (tray) {
      publish_relay_state(app, *state);
    } else {
      // Under the menu-refresh lock like every publication, so the last snapshot taken is
      // the last one sent.
      auto menu_lock = state->lock_menu_refresh();
      (void)emit_relay_status(app, relay_status_snapshot(*state));
    }
  });
}

void CoalescedPublication::wait_idle() {
  runs_.wait_idle();
  std::lock_guard<std::mutex> join_lock(join_mutex_);
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

}  // namespace quellora
