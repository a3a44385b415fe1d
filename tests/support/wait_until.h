// Waits for a condition rather than for the clock. The bound only catches a hang: it is far
// beyond what the condition takes on a busy machine.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

namespace quellora::testing {

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Waits for a file that a program not waited for writes.
inline bool wait_for_file(const std::filesystem::path& path) {
  return wait_until([&] { return std::filesystem::exists(path); });
}

}  // namespace quellora::testing
