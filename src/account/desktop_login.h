// Completing and abandoning the desktop sign-in that the window ran with the service.
#pragma once

#include <memory>
#include <string>

#include "account/command_inputs.h"
#include "core/result.h"
#include "core/state/bootstrap.h"

namespace quellora {

class AppHandle;
class AppState;
class HostFolders;

// Adopts the device id and account the service approved and stores the device token. Refuses
// (and revokes the new token once the input proved usable) on a computer whose current device
// already holds a token. The caller holds the async lock.
Result<Bootstrap> complete_desktop_login(AppHandle& app, const std::shared_ptr<AppState>& state,
                                         const CompleteDesktopLoginInput& input);

// Revokes a token the window minted for a sign-in it gave up, when `server_url` is still the
// stored origin. A failed revocation is neither reported nor logged.
Status abandon_desktop_login(const HostFolders& app, const std::shared_ptr<AppState>& state,
                             const std::string& device_token, const std::string& server_url);

}  // namespace quellora
