/*
 * Forwards the keep-awake commands to the KeepAwakeCommands object in the state registry, looked
 * up anew on each call.
 */
#include "commands/keep_awake_commands.h"

#include "core/state_registry.h"
#include "platform/app_handle.h"

namespace quellora {
namespace {

std::shared_ptr<KeepAwakeCommands> registered_bodies(ManagedStates& app) {
  StateRegistry* states = app.states();
  // A missing registry also gives null, which both callers answer with keep_awake_failed.
  return states ? states->try_get<KeepAwakeCommands>() : nullptr;
}

}  // namespace

// Before keep-awake started there is nothing to read or change.
CommandResult get_keep_awake_status_command(ManagedStates& app) {
  std::shared_ptr<KeepAwakeCommands> bodies = registered_bodies(app);
  if (!bodies) return error_code("keep_awake_failed");
  return bodies->get_status(app);
}

CommandResult set_prevent_automatic_lock_command(AppHandle& app, bool enabled) {
  // This shared_ptr keeps the object alive until the call below has returned.
  std::shared_ptr<KeepAwakeCommands> bodies = registered_bodies(app);
  if (!bodies) return error_code("keep_awake_failed");
  return bodies->set_prevent_automatic_lock(app, enabled);
}

}  // namespace quellora
