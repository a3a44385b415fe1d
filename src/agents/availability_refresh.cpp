/*
 * Checks the known providers one after another under a single lock, stores the list in the shared
 * state and then relabels the tray.
 */
#include "agents/availability_refresh.h"

#include <mutex>

#include "agents/readiness.h"
#include "core/state/app_state.h"

namespace quellora::agents {

std::vector<AgentAvailability> refresh_agent_availability(
    AppState& state, const std::function<void()>& relabel_tray) {
  std::lock_guard<std::mutex> checking(state.agent_check_lock);
  const RelayConfig config = state.config_snapshot();
  std::vector<AgentAvailability> list;
  list.reserve(kAllAgentProviders.size());
  for (AgentProvider provider : kAllAgentProviders)
    list.push_back(check_agent_availability(config, provider));

  auto menu = state.lock_menu_refresh();
  {
    // Held for the assignment only: the callback below may then lock this non-recursive mutex
    // itself to read the new list.
    std::lock_guard<std::mutex> stored(state.agent_availability_mutex);
    state.agent_availability = list;
  }
  if (relabel_tray) relabel_tray();
  return list;
}

}  // namespace quellora::agents
