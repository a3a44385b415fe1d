// A private connection to a message bus, made within a time limit. GIO's own connect waits
// without a limit for a bus that accepts the connection and never answers (a stopped or stuck
// bus daemon); the caller may be the main thread.
#pragma once

#include <gio/gio.h>

#include <chrono>

namespace quellora {

// A new connection (the caller owns it), set not to end the process when it closes; null when
// the bus's address is unknown, it cannot be reached, or it did not let us in within `limit`.
// GIO's greeting to the bus that follows has a limit of its own (its default call time-out).
GDBusConnection* connect_to_bus(GBusType type, std::chrono::milliseconds limit);

}  // namespace quellora
