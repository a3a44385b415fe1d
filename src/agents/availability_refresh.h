// Checking all six agents together and keeping the list for the tray. Refreshes never overlap:
// a caller that arrives during one waits for it and then runs its own full check.
#pragma once

#include <functional>
#include <vector>

#include "core/agent_availability.h"

namespace quellora {
class AppState;
}

namespace quellora::agents {

// Blocking. `relabel_tray` runs under the menu-refresh lock once the new list is stored; it
// relabels the tray's agent items (the caller knows the tray, this layer does not).
std::vector<AgentAvailability> refresh_agent_availability(
    AppState& state, const std::function<void()>& relabel_tray);

}  // namespace quellora::agents
