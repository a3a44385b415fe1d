// Whether a Relay run exists that a settings change must stop first.
#pragma once

namespace quellora {

class AppState;

// True while the run record holds a process (handle or pid) or the phase is starting (a
// scheduled restart included), connected or stopping; false when stopped, or failed with no
// process left.
bool relay_is_active(AppState& state);

}  // namespace quellora
