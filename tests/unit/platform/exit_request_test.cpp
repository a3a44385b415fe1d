// The event loop's exit protocol: a request held back leaves the loop running; one let through
// is followed by the exit event and the end of the loop, also when the exit's handler fails.
#include "platform/run_event.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/unexpected_failure.h"
#include "support/expected_task_failures.h"

namespace quellora {
namespace {

TEST(ExitRequest, TheLoopEndsHoweverTheExitsHandlerEnds) {
  struct Case {
    const char* name;
    bool held_back;
    bool exit_handler_fails;
    bool left;
  };
  const Case cases[] = {
      {"held back", true, false, false},
      {"let through", false, false, true},
      {"let through, and the exit's handler fails", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExpectedTaskFailures expected;
    std::vector<RunEvent::Kind> seen;
    bool left = false;
    const auto handler = [&](RunEvent& event) {
      seen.push_back(event.kind);
      if (event.kind == RunEvent::Kind::ExitRequested) {
        EXPECT_EQ(event.exit_code, 3);
        if (c.held_back) event.prevent_exit();
      } else if (c.exit_handler_fails) {
        (void)std::string("abc").at(7);
      }
    };
    // Run as the loop runs a task handed to it.
    std::function<void()> task = [&] {
      (void)deliver_exit_request(handler, 3, [&] { left = true; });
    };
    run_reporting_failure("the main loop", task);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(seen.size(), c.held_back ? 1u : 2u);
    EXPECT_EQ(expected.lines().size(), c.exit_handler_fails ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quellora
