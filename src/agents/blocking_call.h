// Runs blocking work on the application's blocking pool and waits for it from a command task.
// An exception in the work is answered as "no result", so the command can report its own
// failure code instead of ending the process.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "core/task_hand_over.h"

namespace quellora::agents {

template <typename T>
std::optional<T> run_blocking(TaskHandOver& app, std::function<T()> work) {
  auto answer = std::make_shared<std::promise<std::optional<T>>>();
  auto future = answer->get_future();
  app.spawn_blocking([answer, work = std::move(work)] {
    try {
      answer->set_value(work());
    } catch (...) {
      answer->set_value(std::nullopt);
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the pool dropped the task
  }
}

}  // namespace quellora::agents
