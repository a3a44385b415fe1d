// Makes the Relay's state visible: the tray and the window's relay-status event, from one
// snapshot taken under the menu-refresh lock.
#pragma once

namespace quellora {

class AppState;
class StateSink;

// Never fails towards the caller. A failed tray refresh is logged and the publication done once
// more; a failed emission is ignored.
void publish_relay_state(StateSink& app, AppState& state);

}  // namespace quellora
