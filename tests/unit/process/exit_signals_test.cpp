#include "process/exit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quellora {
namespace {

// Stands in for the event loop's handler, which takes the signals over from start-up.
std::atomic<int> g_loop_saw{0};

void loop_handler(int) {
  g_loop_saw.fetch_add(1);
}

void install_loop_handler() {
  struct sigaction action {};
  action.sa_handler = loop_handler;
  sigemptyset(&action.sa_mask);
  for (int sig : kExitSignals) ::sigaction(sig, &action, nullptr);
}

// The main thread held far beyond the bound, as a library's synchronous call can hold it; a
// process that gets past it ends with status 3.
[[noreturn]] void held() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::_exit(3);
}

// Each case ends a process that is held after the signal by that signal, once the bound of one
// second passed; the loop's handler still sees every signal that came after it took over.
TEST(ExitSignals, AHeldProcessEndsByTheSignalOnceTheBoundPassed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* when;
    int sig;
    void (*run)(int sig);
  };
  const Case cases[] = {
      {"after the loop took the signals over", SIGTERM,
       [](int sig) {
         catch_exit_signals();
         install_loop_handler();
         bound_exit_signals(std::chrono::seconds(1));
         ::raise(sig);
         ::raise(sig);  // a second one is passed on too
         if (g_loop_saw.load() != 2) ::_exit(4);
         held();
       }},
      {"during start-up, before the loop took them over", SIGINT,
       [](int sig) {
         catch_exit_signals();
         ::raise(sig);
         install_loop_handler();
         bound_exit_signals(std::chrono::seconds(1));
         held();
       }},
      {"met by the loop's handler alone", SIGHUP,
       [](int sig) {
         catch_exit_signals();
         install_loop_handler();
         bound_exit_signals(std::chrono::seconds(1));
         bound_exit_after(sig);
         held();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EXIT(c.run(c.sig), ::testing::KilledBySignal(c.sig), "did not end within 1 s");
  }
}

}  // namespace
}  // namespace quellora
