// The recorded main thread and the debug check of functions that may only run there.
#include "core/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace quellora {
namespace {

TEST(MainThread, OnlyTheRecordedThreadIsTheMainThread) {
  record_main_thread();
  EXPECT_TRUE(on_main_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = on_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
  assert_main_thread("the test body");  // passes on the recorded thread
}

#ifndef NDEBUG
TEST(MainThreadDeathTest, ADebugBuildEndsTheProcessWhenAnotherThreadCalls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        record_main_thread();
        std::thread([] { assert_main_thread("the tray refresh"); }).join();
      },
      "the tray refresh runs only on the main thread");
}
#endif

}  // namespace
}  // namespace quellora
