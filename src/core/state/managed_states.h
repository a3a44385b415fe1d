// The managed objects of the running host: the shared state and the others found by type.
#pragma once

#include <memory>

namespace quellora {

class AppState;
class StateRegistry;

class ManagedStates {
 public:
  virtual ~ManagedStates() = default;

  // The managed shared state; null before the start-up sequence registered it.
  virtual std::shared_ptr<AppState> app_state() const = 0;

  // Managed objects by type (the shared state is registered here by the start-up sequence).
  virtual StateRegistry* states() { return nullptr; }
};

}  // namespace quellora
