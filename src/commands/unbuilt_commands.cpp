// Commands whose bodies are not built yet. Each answers its own failure code, so the page
// shows the error it would show for a real failure of that command. A body moves out of this
// file when it is built.
#include "commands/command_bodies.h"

namespace quellora {

CommandResult start_browser_pairing_command(AppHandle&, const StatePtr&, StartBrowserPairingInput) {
  return error_code("pairing_failed");
}
CommandResult cancel_browser_pairing_command(AppHandle&, const StatePtr&, std::string,
                                             std::string) {
  return error_code("browser_access_failed");
}
CommandResult complete_browser_pairing_command(AppHandle&, const StatePtr&,
                                               CompleteBrowserPairingInput) {
  return error_code("pairing_failed");
}
CommandResult list_browser_authorizations_command(AppHandle&, const StatePtr&) {
  return error_code("browser_access_failed");
}
CommandResult revoke_browser_authorization_command(AppHandle&, const StatePtr&, std::string) {
  return error_code("browser_access_failed");
}

}  // namespace quellora
