#include "shell/app_threads.h"

#include "core/state/managed_states.h"
#include "core/state_registry.h"
#include "runtime/owned_threads.h"

namespace quellora {

std::shared_ptr<OwnedThreads> app_threads(ManagedStates& app) {
  StateRegistry* states = app.states();
  if (states == nullptr) return nullptr;
  if (auto owner = states->try_get<OwnedThreads>()) return owner;
  // Of two first uses at once, the registry keeps one and the other is dropped unused.
  (void)states->manage(std::make_shared<OwnedThreads>());
  return states->try_get<OwnedThreads>();
}

}  // namespace quellora
