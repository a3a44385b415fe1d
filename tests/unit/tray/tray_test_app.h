// An application handle for the tray, window and exit tests: the shared fake handle with a
// fake tray behind it, whose tray refreshes run the real ones, and a scriptable desktop
// (activation policy, main window, exit and restart requests).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/state/app_state.h"
#include "platform/main_window.h"
#include "platform/tray.h"
#include "shell/tray/tray_refresh.h"
#include "shell/tray/tray_window_startup.h"
#include "support/fake_app_handle.h"
#include "support/fake_tray.h"

namespace quellora::testing {

// Named apart from the support library's FakeMainWindow: both end up in one test program.
class TrayTestWindow : public MainWindow {
 public:
  bool visible = false;
  bool minimized = false;
  bool hide_fails = false;
  bool minimize_fails = false;
  // Runs after a successful hide, e.g. to make the tray vanish meanwhile.
  std::function<void()> after_hide;
  int hides = 0;

  std::string label() const override { return kMainWindowLabel; }
  Status unminimize() override {
    minimized = false;
    return {};
  }
  Status minimize() override {
    if (minimize_fails) return Error{"minimise refused"};
    minimized = true;
    return {};
  }
  Status show() override {
    visible = true;
    return {};
  }
  Status set_focus() override { return {}; }
  Status hide() override {
    ++hides;
    if (hide_fails) return Error{"hide refused"};
    visible = false;
    if (after_hide) after_hide();
    return {};
  }
  bool is_visible() override { return visible; }
};

class TrayTestApp : public FakeAppHandle, public TrayHost {
 public:
  explicit TrayTestApp(std::shared_ptr<AppState> state) : FakeAppHandle(std::move(state)) {}

  FakeTrayBackend tray;
  TrayTestWindow window;
  bool main_thread = true;
  bool has_tray_backend = true;
  std::optional<ActivationPolicy> policy;
  bool policy_fails = false;
  std::atomic<int> tray_refresh_calls{0};
  std::mutex requests_mutex;
  std::vector<int> exit_requests;
  int restart_requests = 0;

  TrayBackend* tray_backend() override { return has_tray_backend ? &tray : nullptr; }

  Status refresh_tray(AppState& state, RelayPhase phase) override {
    ++tray_refresh_calls;
    return quellora::refresh_tray(*this, state, phase);
  }
  Status refresh_tray_from_state(AppState& state) override {
    ++tray_refresh_calls;
    return quellora::refresh_tray_from_state(*this, state);
  }
  Status apply_ui_language(AppState& state, UiLanguage language) override {
    ++tray_refresh_calls;
    return quellora::apply_ui_language(*this, state, language);
  }

  MainWindow* main_window() override { return &window; }
  bool is_main_thread() const override { return main_thread; }
  Status set_activation_policy(ActivationPolicy p) override {
    if (policy_fails) return error_code("window_failed");
    policy = p;
    return {};
  }
  bool uses_regular_activation_policy() override {
    return main_thread && policy == ActivationPolicy::Regular;
  }
  Status reveal_main_window() override {
    Status s = FakeAppHandle::reveal_main_window();
    if (s.ok()) window.visible = true;
    return s;
  }
  void request_exit(int code) override {
    std::lock_guard<std::mutex> g(requests_mutex);
    exit_requests.push_back(code);
  }
  void request_restart() override {
    std::lock_guard<std::mutex> g(requests_mutex);
    ++restart_requests;
  }
  std::vector<int> exits() {
    std::lock_guard<std::mutex> g(requests_mutex);
    return exit_requests;
  }
};

// The refresh thread's body is kept instead of started: a detached thread would outlive the
// test's objects.
inline void TrayWindowStageOptionsForTest(TrayWindowStageOptions& options,
                                          std::function<void()>* body = nullptr) {
  options.start_thread = [body](std::function<void()> f) {
    if (body != nullptr) *body = std::move(f);
  };
}

inline std::shared_ptr<AppState> fresh_state() {
  return std::make_shared<AppState>(RelayConfig{}, kUiLanguageEnglish);
}

}  // namespace quellora::testing
