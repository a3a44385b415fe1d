// A fake application handle for tests, put together from one fake per role: it records what
// the logic asked of the desktop (events, tray refreshes, login-item changes, window reveals),
// lets a test make any call fail, and runs main-thread and blocking tasks inline unless told
// to hold blocking tasks back. Like the real application it keeps managed objects, so what the
// logic starts for it (the Relay's supervisor and its monitors) goes with it. A test of code
// that names a single role can use that role's fake alone.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.h"
#include "core/state/app_state.h"
#include "core/state_registry.h"
#include "platform/app_handle.h"
#include "support/fake_host_folders.h"
#include "support/fake_login_item.h"
#include "support/fake_page_events.h"
#include "support/fake_task_hand_over.h"
#include "support/fake_tray_refresher.h"

namespace quellora::testing {

class FakeAppHandle : public AppHandle,
                      public FakePageEvents,
                      public FakeTrayRefresher,
                      public FakeHostFolders,
                      public FakeLoginItem,
                      public FakeTaskHandOver {
 public:
  FakeAppHandle() = default;
  explicit FakeAppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  // What the managed objects own ends first (a restart's wait is cut short), then the blocking
  // tasks; both may still use any role, so they end before any part of the fake goes.
  ~FakeAppHandle() override {
    registry_.close();
    join_blocking_threads();
  }

  void set_app_state(std::shared_ptr<AppState> state) {
    std::lock_guard<std::mutex> g(mutex_);
    state_ = std::move(state);
  }
  void fail_reveal_main_window(std::optional<Error> e) {
    std::lock_guard<std::mutex> g(mutex_);
    reveal_error_ = std::move(e);
  }

  std::size_t reveal_count() const {
    std::lock_guard<std::mutex> g(mutex_);
    return reveal_count_;
  }
  void clear_records() {
    clear_events();
    clear_tray_refreshes();
    clear_login_item_calls();
    clear_main_thread_task_count();
    std::lock_guard<std::mutex> g(mutex_);
    reveal_count_ = 0;
  }

  // ---- ManagedStates ----
  std::shared_ptr<AppState> app_state() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return state_;
  }
  StateRegistry* states() override { return &registry_; }

  // ---- WindowControl ----
  Status reveal_main_window() override {
    std::lock_guard<std::mutex> g(mutex_);
    ++reveal_count_;
    if (reveal_error_) return *reveal_error_;
    return {};
  }

 private:
  StateRegistry registry_;
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
  std::optional<Error> reveal_error_;
  std::size_t reveal_count_ = 0;
};

}  // namespace quellora::testing
