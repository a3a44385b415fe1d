// The main of every test program. A task failure that reaches the runners' last stop ends the
// program, and with it the test that caused it, so a programming error never passes as a
// contained failure; a test that makes a task fail on purpose says so (expected_task_failures.h).
#include <gtest/gtest.h>

#include "runtime/unexpected_failure.h"

int main(int argc, char** argv) {
  quellora::set_unexpected_failures_fatal(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
