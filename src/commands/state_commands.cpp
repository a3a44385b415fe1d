#include "commands/command_bodies.h"
#include "core/state/app_state.h"
#include "core/state/bootstrap.h"
#include "core/state/clear_secret.h"
#include "core/state/state_sink.h"
#include "platform/app_handle.h"

namespace quellora {

CommandResult get_bootstrap_command(AppHandle& app, const StatePtr& state) {
  // The window asks for the record at every start and reload: the relabel of the menus goes
  // to the blocking pool, where waiting for the main thread holds up no answer.
  Result<Bootstrap> reloaded = reload_local_state_relabelling_later(app, app, state);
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
