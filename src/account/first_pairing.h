// Completing the first pairing of this computer: the service registered it as a new device
// while the window paired a client, and the host now takes over the new credentials.
#pragma once

#include <memory>

#include "account/command_inputs.h"
#include "core/result.h"
#include "core/state/bootstrap.h"

namespace quellora {

class AppHandle;
class AppState;

// Adopts the new device id, stores its token and the client's content key, saves the settings
// and restarts the Relay with them. Every failure once the input proved usable revokes the new
// token and puts back what was changed here; the previous device is retired only after the new
// one works. The caller holds the async lock.
Result<Bootstrap> complete_pairing(AppHandle& app, const std::shared_ptr<AppState>& state,
                                   const CompletePairingInput& input);

}  // namespace quellora
