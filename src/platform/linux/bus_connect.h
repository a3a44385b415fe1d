// A private connection to a message bus, made within a time limit that holds up to the bus's
// first answer. GIO's own connect to a message bus greets it with `Hello` under a limit of its
// own (25 s) that no cancellation reaches, and waits without any limit for a bus that accepts
// the connection and never answers (a stopped or stuck bus daemon); the caller may be the main
// thread.
#pragma once

#include <gio/gio.h>

#include <chrono>

namespace quellora {

// A new connection (the caller owns it), set not to end the process when it closes; null when
// the bus's address is unknown, it cannot be reached, or it did not let us in and answer our
// `Hello` within `limit`. The greeting is ours, so GIO does not know the unique name the bus
// gave: the connection serves method calls, not signal subscriptions by sender or names.
GDBusConnection* connect_to_bus(GBusType type, std::chrono::milliseconds limit);

}  // namespace quellora
