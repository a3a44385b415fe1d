// Registering a client pairing that the window prepared, and withdrawing one it gave up. Both
// reach the service through a one-shot Relay action that carries this computer's device token,
// which never leaves the host otherwise. Neither changes the settings, the vault or the Relay.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/command_inputs.h"
#include "core/result.h"

namespace quellora {

class AppState;
class HostFolders;

inline constexpr std::string_view kPairingProtocol = "SPAKE2-P256-SHA256-HKDF-HMAC";

// The `expires_at` text the Relay printed, unchanged. The caller holds the async lock.
Result<std::string> start_browser_pairing(const HostFolders& app,
                                          const std::shared_ptr<AppState>& state,
                                          const StartBrowserPairingInput& input);

// A pairing of another service instance is ignored. The caller holds the async lock.
Status cancel_browser_pairing(const HostFolders& app, const std::shared_ptr<AppState>& state,
                              const std::string& pairing_id, const std::string& server_url);

// The `expires_at` of a `start-browser-pairing` answer: an object holding it once, or an array
// holding only the text.
std::optional<std::string> read_pairing_expiry(std::string_view output);

// An RFC 3339 date and time with an offset; "T", "t" or a blank between date and time.
bool is_pairing_expiry(std::string_view text);

}  // namespace quellora
