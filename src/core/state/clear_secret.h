// The body of the clear_secret command: removes one credential of the current device from the
// vault and answers the reloaded bootstrap record.
#pragma once

#include "core/result.h"
#include "core/state/bootstrap.h"
#include "core/vault/device_credentials.h"

namespace quellora {

class StateSink;
class AppState;

// The caller holds the state's async lock for the whole call (the command router takes it for
// this command); it is not taken here, as it cannot be taken twice. A vault failure
// ("quellora:credential_access_failed") changes nothing else. Neither stops nor restarts the
// Relay: a running Relay keeps the credentials it was started with.
Result<Bootstrap> clear_secret(StateSink& app, AppState& state, SecretKind kind);

}  // namespace quellora
