// Signing the computer out of its service instance.
#pragma once

#include <memory>

#include "core/result.h"
#include "core/state/bootstrap.h"

namespace quellora {

class AppHandle;
class AppState;

// Stops the Relay, saves a fresh placeholder identity (same origin and account, no clients),
// revokes the old token, then removes the old device's secrets. A failed revocation puts the
// old settings back and restarts a Relay that was running. The caller holds the async lock.
Result<Bootstrap> logout(AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace quellora
