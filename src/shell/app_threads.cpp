/*
 * Fetches the application's thread owner through its state registry, and answers null when there
 * is no registry to hold it.
 */
#include "shell/app_threads.h"

#include "core/state/managed_states.h"
#include "core/state_registry.h"
#include "runtime/owned_threads.h"

namespace quellora {

std::shared_ptr<OwnedThreads> app_threads(ManagedStates& app) {
  StateRegistry* states = app.states();
  return states != nullptr ? states->get_or_make<OwnedThreads>() : nullptr;
}

}  // namespace quellora
