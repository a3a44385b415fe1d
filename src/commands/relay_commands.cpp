#include "commands/command_bodies.h"
#include "core/state/relay_snapshot.h"

namespace quellora {

CommandResult get_relay_snapshot_command(const StatePtr& state) {
  return relay_snapshot_json(relay_status_snapshot(*state));
}

}  // namespace quellora
