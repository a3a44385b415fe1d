/*
 * Reads the process fields and the phase under one hold of runtime_mutex; the answer can be
 * outdated once the mutex is released.
 */
#include "relay/relay_is_active.h"

#include <mutex>

#include "core/state/app_state.h"

namespace quellora {

bool relay_is_active(AppState& state) {
  std::lock_guard<std::mutex> lock(state.runtime_mutex);
  const RelayRuntime& runtime = state.runtime;
  if (runtime.child || runtime.pid) return true;
  return runtime.phase == RelayPhase::starting || runtime.phase == RelayPhase::connected ||
         runtime.phase == RelayPhase::stopping;
}

}  // namespace quellora
