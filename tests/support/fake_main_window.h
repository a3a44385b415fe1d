// A fake window "main" for tests: records the operations asked of it and fails those it is
// told to fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/main_window.h"

namespace quellora::testing {

class FakeMainWindow : public MainWindow {
 public:
  std::string label() const override { return kMainWindowLabel; }
  Status unminimize() override { return step("unminimize", fail_unminimize); }
  Status minimize() override { return step("minimize", fail_minimize); }
  Status show() override {
    auto s = step("show", fail_show);
    if (s) visible_ = true;
    return s;
  }
  Status set_focus() override { return step("focus", fail_focus); }
  Status hide() override {
    auto s = step("hide", fail_hide);
    if (s) visible_ = false;
    return s;
  }
  bool is_visible() override {
    std::lock_guard lock(mutex_);
    return visible_;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Set before use; each makes its operation answer this error.
  std::optional<Error> fail_unminimize, fail_minimize, fail_show, fail_focus, fail_hide;

 private:
  Status step(const char* name, const std::optional<Error>& failure) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    if (failure) return *failure;
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool visible_ = false;
};

}  // namespace quellora::testing
