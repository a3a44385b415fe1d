/*
 * Runs reveal_window against a fake window whose three steps can each be made to fail, and
 * compares the returned status and the recorded calls with a table. The rows fix the order
 * unminimize, show, focus: a failed unminimize is ignored, a failed show ends the sequence, and a
 * failed focus makes the result an error.
 */
#include "platform/reveal_window.h"

#include <gtest/gtest.h>

#include "support/fake_main_window.h"

namespace quellora {
namespace {

using testing::FakeMainWindow;

TEST(RevealWindow, StepsAndFailures) {
  const Error framework{"gtk said no"};
  struct Case {
    const char* name;
    bool fail_unminimize, fail_show, fail_focus;
    bool ok;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"all succeed", false, false, false, true, {"unminimize", "show", "focus"}},
      {"unminimize failure is ignored", true, false, false, true, {"unminimize", "show", "focus"}},
      {"show fails: focus not tried", false, true, false, false, {"unminimize", "show"}},
      {"focus fails", false, false, true, false, {"unminimize", "show", "focus"}},
  };
  for (const auto& c : cases) {
    // A new window for each row, because calls() is compared whole.
    FakeMainWindow window;
    if (c.fail_unminimize) window.fail_unminimize = framework;
    if (c.fail_show) window.fail_show = framework;
    if (c.fail_focus) window.fail_focus = framework;
    auto status = reveal_window(&window);
    EXPECT_EQ(status.ok(), c.ok) << c.name;
    if (!status.ok()) {
      // The framework's own text, "gtk said no", must not be what callers see.
      EXPECT_EQ(status.error_text(), "quellora:window_failed") << c.name;
    }
    EXPECT_EQ(window.calls(), c.calls) << c.name;
  }
}

TEST(RevealWindow, NoWindowFails) {
  auto status = reveal_window(nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_text(), "quellora:window_failed");
}

}  // namespace
}  // namespace quellora
