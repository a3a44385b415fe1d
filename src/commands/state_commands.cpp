#include "commands/command_bodies.h"
#include "core/state/app_state.h"
#include "core/state/bootstrap.h"
#include "core/state/clear_secret.h"
#include "core/state/state_sink.h"

namespace quellora {

CommandResult get_bootstrap_command(StateSink& app, const StatePtr& state) {
  Result<Bootstrap> reloaded = reload_local_state(app, *state);
  if (!reloaded) return reloaded.error();
  return bootstrap_json(*reloaded);
}

CommandResult clear_secret_command(StateSink& app, const StatePtr& state, SecretKind kind) {
  // The router holds the async lock around this call.
  Result<Bootstrap> cleared = clear_secret(app, *state, kind);
  if (!cleared) return cleared.error();
  return bootstrap_json(*cleared);
}

}  // namespace quellora
