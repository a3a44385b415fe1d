// Completing a client pairing: the client's content key goes into the vault and the running
// Relay, the client into the settings, and the service confirms the pairing. Every step is
// undone when a later one fails.
#pragma once

#include <memory>
#include <string>

#include "account/command_inputs.h"
#include "core/relay_config.h"
#include "core/result.h"
#include "core/state/bootstrap.h"

namespace quellora {

class AppHandle;
class AppState;
class TrayRefresher;

// Written when the command starts, before it waits for the async lock.
void note_browser_pairing_completion_entered();

// Refuses a client id in upper-case hexadecimal before anything is stored, since the Relay
// refuses such an id at every start. The caller holds the async lock.
Result<Bootstrap> complete_browser_pairing(AppHandle& app, const std::shared_ptr<AppState>& state,
                                           const CompleteBrowserPairingInput& input);

// The local undo: the previous settings saved and put in force with the previous paired flag,
// then the client's content key removed. Never touches the Relay. When the save fails nothing
// is undone and the answer is "quellora:pairing_failed".
Status restore_previous_pairing_state(TrayRefresher& app, AppState& state,
                                      const RelayConfig& previous, bool previous_paired,
                                      const std::string& browser_id);

}  // namespace quellora
