#include "platform/gtk/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_task_failures.h"

namespace quellora::gtk {
namespace {

// Before the test below, which closes the queue for the rest of the process. A task handed to
// the main thread that fails ends there: the loop and the tasks after it go on, and a waiter
// whose task failed is let go with "not run".
TEST(MainThread, AFailingTaskEndsAloneAndTheLoopGoesOn) {
  testing::ExpectedTaskFailures expected;
  mark_main_thread();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<bool> after{false};
  std::atomic<bool> waited_ran{true};
  std::thread worker([&] {
    post_to_main([] { throw std::runtime_error("failed"); });
    waited_ran = run_on_main([] { throw std::runtime_error("failed"); });
    post_to_main([&] {
      after = true;
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  worker.join();
  EXPECT_TRUE(after);
  EXPECT_FALSE(waited_ran);
  g_main_loop_unref(loop);
  EXPECT_EQ(expected.lines(),
            std::vector<std::string>(
                2, "Quellora: a task ended by an unexpected std::runtime_error in the main loop"));
}

// Hand-over without a display: the default GLib context stands in for the GTK loop.
TEST(MainThread, WorkFromOtherThreadsRunsOnTheLoopThreadAndWaitersGetTheirResult) {
  mark_main_thread();
  EXPECT_TRUE(on_main_thread());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

  std::atomic<int> ran_on_main{0};
  std::atomic<bool> posted_ran{false};
  std::thread worker([&] {
    EXPECT_FALSE(on_main_thread());
    for (int i = 0; i < 20; ++i) {
      int value = 0;
      ASSERT_TRUE(run_on_main([&] {
        if (on_main_thread()) ++ran_on_main;
        value = i;
      }));
      EXPECT_EQ(value, i);  // the caller waited for the task
    }
    post_to_main([&] {
      posted_ran = on_main_thread();
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  worker.join();
  EXPECT_EQ(ran_on_main, 20);
  EXPECT_TRUE(posted_ran);

  // On the main thread the task runs at once, without the loop.
  bool inline_ran = false;
  EXPECT_TRUE(run_on_main([&] { inline_ran = true; }));
  EXPECT_TRUE(inline_ran);

  // After the loop has ended nothing more is accepted.
  close_main_queue();
  EXPECT_FALSE(post_to_main([] {}));
  std::thread late([] { EXPECT_FALSE(run_on_main([] {})); });
  late.join();
  g_main_loop_unref(loop);
}

}  // namespace
}  // namespace quellora::gtk
