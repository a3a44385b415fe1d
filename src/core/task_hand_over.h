// Handing work to the main thread and to the blocking pool.
#pragma once

#include <functional>

namespace quellora {

class TaskHandOver {
 public:
  virtual ~TaskHandOver() = default;

  // Runs `task` on the main thread and waits for it; runs it at once on the main thread.
  virtual void run_on_main_thread(const std::function<void()>& task) = 0;
  // Hands `task` to the main thread without waiting.
  virtual void post_to_main_thread(std::function<void()> task) = 0;
  // Runs `task` on the blocking pool.
  virtual void spawn_blocking(std::function<void()> task) = 0;

  // Whether the caller runs on the main thread.
  virtual bool is_main_thread() const { return false; }
};

}  // namespace quellora
