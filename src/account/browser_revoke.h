// Revoking one client's access: at the service, in the vault and in the settings, with the
// Relay stopped for the change and started again while clients remain.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "core/state/bootstrap.h"

namespace quellora {

class AppHandle;
class AppState;

// A failed revocation at the service puts the previous settings back. Once the service
// revoked the client, vault failures are only logged. The caller holds the async lock.
Result<Bootstrap> revoke_browser_authorization(AppHandle& app,
                                               const std::shared_ptr<AppState>& state,
                                               const std::string& browser_id);

}  // namespace quellora
