// A step that runs when a scope ends, however it ends: by a return or by an exception that
// unwinds it. A task holds a flag, a run or a count with one, so that a task an exception ends
// still lets go of what it held and leaves no owner stuck; the step must not throw.
#pragma once

#include <utility>

namespace quellora {

template <class Step>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Step step) : step_(std::move(step)) {}
  ~ScopeExit() {
    if (armed_) step_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The scope has ended as it should: the step is not run.
  void release() noexcept { armed_ = false; }

 private:
  Step step_;
  bool armed_ = true;
};

}  // namespace quellora
