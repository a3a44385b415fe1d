// Connecting to a bus keeps its time limit up to the bus's answer to our Hello: a bus that
// takes the connection and never answers, before or after letting us in, is given up within
// the limit and the connection closed.
#include "platform/linux/bus_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "integration/keep_awake/silent_bus.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;

TEST(BusConnect, ABusThatNeverAnswersIsGivenUpWithinTheLimit) {
  struct Case {
    const char* mode;
    const char* waiting;  // the bus's event that shows the connect waiting on it
    GBusType type;
    const char* variable;
  };
  const Case cases[] = {
      {"handshake", "connected", G_BUS_TYPE_SYSTEM, "DBUS_SYSTEM_BUS_ADDRESS"},
      {"hello", "hello", G_BUS_TYPE_SYSTEM, "DBUS_SYSTEM_BUS_ADDRESS"},
      {"hello", "hello", G_BUS_TYPE_SESSION, "DBUS_SESSION_BUS_ADDRESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " on " + c.variable);
    testing::SilentBus bus(c.mode);
    setenv(c.variable, bus.address().c_str(), 1);
    // On a thread of its own, so that a connect that waits on fails the test rather than
    // holding it up.
    auto outcome = std::make_shared<std::promise<bool>>();
    std::future<bool> connected = outcome->get_future();
    std::thread([type = c.type, outcome] {
      GDBusConnection* connection = connect_to_bus(type, 1s);
      outcome->set_value(connection != nullptr);
      if (connection != nullptr) g_object_unref(connection);
    }).detach();
    EXPECT_TRUE(bus.saw(c.waiting));
    // Far beyond the limit, and far within the 25 s that GIO's own greeting waits.
    ASSERT_EQ(connected.wait_for(10s), std::future_status::ready) << "the connect still waits";
    EXPECT_FALSE(connected.get());
    EXPECT_TRUE(bus.saw("closed")) << "the connection given up is closed";
  }
}

}  // namespace
}  // namespace quellora
