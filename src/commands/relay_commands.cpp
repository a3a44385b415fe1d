/*
 * Connects the router's start, stop and snapshot commands to the Relay functions that do the work.
 */
#include "relay/relay_commands.h"
#include "commands/command_bodies.h"

namespace quellora {

CommandResult start_relay_command(AppHandle& app, const StatePtr& state) {
  return start_relay(app, state);
}

CommandResult stop_relay_command(AppHandle& app, const StatePtr& state) {
  return stop_relay(app, state);
}

// Needs only the shared state, so it takes no application handle.
CommandResult get_relay_snapshot_command(const StatePtr& state) {
  return get_relay_snapshot(*state);
}

}  // namespace quellora
