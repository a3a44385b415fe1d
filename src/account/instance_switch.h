// Switching the computer to another service instance: a full local reset towards the new origin.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "core/state/bootstrap.h"

namespace quellora {

class AppHandle;
class AppState;

// What can be checked without the async lock: the request is confirmed and names an origin the
// rules accept. Answers that origin.
Result<std::string> switch_request_origin(const std::string& server_url, bool confirmed);

// Checks the request as above, probes the new origin, then stops the Relay, empties the whole
// vault, removes the old device's files and saves a fresh placeholder identity for the new origin.
// Nothing is undone when a later step fails. The caller holds the async lock; this takes the
// settings guard.
Result<Bootstrap> switch_instance(AppHandle& app, const std::shared_ptr<AppState>& state,
                                  const std::string& server_url,
                                  const std::string& previous_server_url, bool confirmed);

}  // namespace quellora
