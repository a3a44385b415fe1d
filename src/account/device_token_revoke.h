// Revoking one device token at the service through the Relay's one-shot action "revoke".
#pragma once

#include <string>

#include "core/result.h"

namespace quellora {

class AppState;
class HostFolders;

// The token travels to the Relay only in its environment (RELAY_DEVICE_TOKEN), never on its
// command line. Success is exit code 0; anything else is "quellora:sign_out_failed". Logs
// nothing: each caller decides what a failure means.
Status revoke_device_token(const HostFolders& app, AppState& state, const std::string& token);

// For a token the service issued to a sign-in or pairing that is being refused or undone: a
// failed revocation is logged as "quellora:sign_out_failed" and never changes the answer.
void revoke_issued_token(const HostFolders& app, AppState& state, const std::string& token);

}  // namespace quellora
