// The texts in the state's log buffer, oldest first.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/state/app_state.h"

namespace quellora::testing {

inline std::vector<std::string> log_messages(AppState& state) {
  std::lock_guard<std::mutex> lock(state.logs_mutex);
  std::vector<std::string> out;
  for (const auto& entry : state.logs.entries()) out.push_back(entry.message);
  return out;
}

}  // namespace quellora::testing
