// The Relay's phase as the tray, the window and supervision see it.
#pragma once

#include <string_view>

namespace quellora {

enum class RelayPhase { stopped, starting, connected, stopping, error };

inline std::string_view relay_phase_name(RelayPhase phase) {
  switch (phase) {
    case RelayPhase::stopped:
      return "stopped";
    case RelayPhase::starting:
      return "starting";
    case RelayPhase::connected:
      return "connected";
    case RelayPhase::stopping:
      return "stopping";
    case RelayPhase::error:
      return "error";
  }
  return "error";
}

}  // namespace quellora
