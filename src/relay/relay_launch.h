// Turning a requested run (phase starting, a given generation) into a running Relay: the
// preflight, the command line and environment, the spawn under the runtime mutex, and the
// start of the run's output monitor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/state/relay_snapshot.h"

namespace quellora {

class AppHandle;
class AppState;

// The supervisor's launch (RelaySupervisor::launch) fails with "quellora:relay_start_failed"
// or a preflight code.

// Creates the folder holding `file_path` (and its parents); "quellora:relay_start_failed".
Status ensure_relay_state_dir(std::string_view file_path);

// True when an older Relay started as a script is running.
bool legacy_relay_running();

// The agents' folders in search order, read afresh for every run. The agents' search path
// installs its function here; until then the Relay's PATH holds only the other folders.
void set_agent_search_dirs_provider(std::function<std::vector<std::string>()> provider);

// Called with the run's generation right before the spawn step takes the runtime mutex; lets
// tests stop a run while it is being prepared.
void set_before_spawn_hook_for_testing(std::function<void(std::uint64_t)> hook);

}  // namespace quellora
