/*
 * Adapts the start, stop and status operations to the text the window receives. Their results go
 * through one helper, which forwards an error unchanged and turns a snapshot into JSON.
 */
#include "relay/relay_commands.h"

#include "core/state/app_state.h"
#include "core/state/relay_snapshot.h"
#include "relay/ensure_relay.h"
#include "relay/stop_relay.h"

namespace quellora {
namespace {

Result<std::string> relay_snapshot_response(const Result<RelaySnapshot>& snapshot) {
  if (!snapshot) return snapshot.error();
  // An exception while the JSON is written becomes an error answer, so it does not leave the
  // command.
  try {
    return relay_snapshot_json(*snapshot);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace

Result<std::string> start_relay(AppHandle& app, const std::shared_ptr<AppState>& state) {
  return relay_snapshot_response(ensure_relay_running(app, state, false));
}

Result<std::string> stop_relay(AppHandle& app, const std::shared_ptr<AppState>& state) {
  return relay_snapshot_response(stop_relay_process(app, *state));
}

Result<std::string> get_relay_snapshot(AppState& state) {
  return relay_snapshot_response(relay_status_snapshot(state));
}

}  // namespace quellora
