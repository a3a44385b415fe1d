// The window's sign-in, first pairing and sign-out commands.
#include "account/desktop_login.h"
#include "account/first_pairing.h"
#include "account/sign_out.h"
#include "commands/command_bodies.h"

namespace quellora {

// Hands back the Bootstrap that logout produced, so the caller gets the state after the sign-out
// in the same answer. An error passes through unchanged.
CommandResult logout_command(AppHandle& app, const StatePtr& state) {
  Result<Bootstrap> answer = logout(app, state);
  if (!answer) return answer.error();
  return bootstrap_json(*answer);
}

CommandResult complete_desktop_login_command(AppHandle& app, const StatePtr& state,
                                             CompleteDesktopLoginInput input) {
  Result<Bootstrap> answer = complete_desktop_login(app, state, input);
  if (!answer) return answer.error();
  return bootstrap_json(*answer);
}

// Same shape as the login above: the Bootstrap is serialized only on success, since a failed
// result holds no value to read.
CommandResult complete_pairing_command(AppHandle& app, const StatePtr& state,
                                       CompletePairingInput input) {
  Result<Bootstrap> answer = complete_pairing(app, state, input);
  if (!answer) return answer.error();
  return bootstrap_json(*answer);
}

CommandResult abandon_desktop_login_command(const HostFolders& app, const StatePtr& state,
                                            std::string device_token, std::string server_url) {
  if (Status done = abandon_desktop_login(app, state, device_token, server_url); !done) {
    return done.error();
  }
  // Success has nothing to report, but the answer must still be JSON text; an empty string would
  // not parse.
  return std::string("null");
}

}  // namespace quellora
