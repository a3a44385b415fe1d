// The window's client-pairing and client-access commands.
#include <nlohmann/json.hpp>

#include "account/browser_authorizations.h"
#include "account/browser_pairing_complete.h"
#include "account/browser_pairing_start.h"
#include "account/browser_revoke.h"
#include "commands/command_bodies.h"
#include "core/json_writer.h"

namespace quellora {

// Answers only the expiry; with the value "T" the text is {"expires_at":"T"}. Any other outcome of
// the start is the error, passed on as it came.
CommandResult start_browser_pairing_command(const HostFolders& app, const StatePtr& state,
                                            StartBrowserPairingInput input) {
  Result<std::string> expires_at = start_browser_pairing(app, state, input);
  if (!expires_at) return expires_at.error();
  return dump_json(nlohmann::json{{"expires_at", *expires_at}});
}

CommandResult cancel_browser_pairing_command(const HostFolders& app, const StatePtr& state,
                                             std::string pairing_id, std::string server_url) {
  // The status lives only inside this condition, and its error is returned before the "null"
  // answer can be reached.
  if (Status done = cancel_browser_pairing(app, state, pairing_id, server_url); !done) {
    return done.error();
  }
  return std::string("null");
}

// Unlike start and cancel, this takes the whole AppHandle and answers a full Bootstrap rather than
// a small record or "null".
CommandResult complete_browser_pairing_command(AppHandle& app, const StatePtr& state,
                                               CompleteBrowserPairingInput input) {
  Result<Bootstrap> answer = complete_browser_pairing(app, state, input);
  if (!answer) return answer.error();
  return bootstrap_json(*answer);
}

CommandResult list_browser_authorizations_command(const HostFolders& app, const StatePtr& state) {
  Result<std::vector<BrowserAuthorization>> listed = list_browser_authorizations(app, state);
  // Tests the result, not the vector: a list with no entries is a success and goes on to be
  // serialized.
  if (!listed) return listed.error();
  return browser_authorizations_json(*listed);
}

CommandResult revoke_browser_authorization_command(AppHandle& app, const StatePtr& state,
                                                   std::string browser_id) {
  // The answer is the Bootstrap after the revocation, not the shortened authorization list; a
  // caller that shows the list has to ask for it separately.
  Result<Bootstrap> answer = revoke_browser_authorization(app, state, browser_id);
  if (!answer) return answer.error();
  return bootstrap_json(*answer);
}

}  // namespace quellora
