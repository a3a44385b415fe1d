// Revoking one device token at the service through the Relay's one-shot action "revoke".
#pragma once

#include <string>

#include "core/result.h"

namespace quellora {

class AppHandle;
class AppState;

// The token travels to the Relay only in its environment (RELAY_DEVICE_TOKEN), never on its
// command line. Success is exit code 0; anything else is "quellora:sign_out_failed". Logs
// nothing: each caller decides what a failure means.
Status revoke_device_token(AppHandle& app, AppState& state, const std::string& token);

}  // namespace quellora
