// The locks and flags that keep the host's operations apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/state/app_state.h"
#include "support/fresh_app_state.h"
#include "support/wait_until.h"

namespace quellora {
namespace {

using testing::fresh_app_state;

using testing::wait_until;

// Gathers lines from several threads in the order the mutex admits them, so a test can compare the
// sequence of steps with an expected list.
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> g(mutex_);
    lines_.push_back(std::move(line));
  }
  // Answers a copy made under the lock, so a test may look at the lines while other threads are
  // still adding.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A settings operation as the commands run it: the async lock, then the guard, released in the
// opposite order.
void settings_operation(AppState& state, Journal& journal, const std::string& name,
                        const std::function<void()>& body) {
  // Blocks until the async lock is granted. It must be declared before the token: locals are
  // destroyed in reverse order, so the guard is already free when the next operation gets its
  // permit. The other way round, that operation could be refused by a guard about to be released.
  auto permit = state.async_lock().acquire();
  auto token = state.begin_settings_save();
  journal.add(name + (token.ok() ? " begin" : " refused " + token.error_text()));
  if (token.ok()) body();
  // Written while permit and token are still held, so no other operation's begin line can come
  // before this one.
  journal.add(name + " end");
}

TEST(SettingsGuard, TwoSettingsOperationsBothCompleteOneAfterTheOther) {
  auto state = fresh_app_state();
  Journal journal;
  // Kept locked by the test, so the first operation's body stalls while it holds both the permit
  // and the guard.
  std::mutex hold;
  std::unique_lock<std::mutex> holding(hold);
  std::thread first([&] {
    settings_operation(*state, journal, "first", [&] { std::lock_guard<std::mutex> g(hold); });
  });
  // Once the guard is held, the first thread has passed the async lock, so the second cannot
  // overtake it.
  ASSERT_TRUE(wait_until([&] { return state->settings_guard_held(); }));
  std::thread second([&] { settings_operation(*state, journal, "second", [] {}); });
  // Proves real contention: the second operation is queued behind the permit. Without this wait it
  // might start after the first had finished, and the expected order would show nothing.
  ASSERT_TRUE(wait_until([&] { return state->async_lock().waiting() == 1; }));
  holding.unlock();
  first.join();
  second.join();
  EXPECT_EQ(journal.lines(),
            (std::vector<std::string>{"first begin", "first end", "second begin", "second end"}));
  EXPECT_FALSE(state->settings_guard_held());
}

TEST(SettingsGuard, ASecondTakerWithoutTheAsyncLockIsRefusedAndTheTokenReleases) {
  auto state = fresh_app_state();
  {
    // Taken without the async lock, so the next attempt meets the guard itself and is refused at
    // once instead of waiting.
    auto token = state->begin_settings_save();
    ASSERT_TRUE(token.ok());
    auto second = state->begin_settings_save();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error_text(), "quellora:settings_save_failed");
    // A moved token keeps the guard until the last holder is gone.
    SettingsSaveToken moved(std::move(token.value()));
    EXPECT_TRUE(state->settings_guard_held());
  }
  EXPECT_FALSE(state->settings_guard_held());
  EXPECT_TRUE(state->begin_settings_save().ok());
}

TEST(RelayStartGate, StartsFollowTheSettingsGuardAndTheQuitFlags) {
  // The first three flags set up the state, the fourth is the argument and the last is the
  // expected answer. A start is allowed only if the claim matches the guard and neither quit flag
  // is set: held and claimed passes, while claimed but not held is refused.
  struct Case {
    const char* name;
    bool guard_held, stop_in_flight, relay_stopped, caller_claims_guard, allowed;
  };
  const Case cases[] = {
      {"idle, plain start", false, false, false, false, true},
      {"idle, caller claims a guard it does not hold", false, false, false, true, false},
      {"settings operation, someone else starts", true, false, false, false, false},
      {"settings operation starts its own Relay", true, false, false, true, true},
      {"stop for exit in flight", false, true, false, false, false},
      {"stopped for exit", false, false, true, false, false},
      {"stopped for exit, guard holder", true, false, true, true, false},
  };
  for (const auto& c : cases) {
    auto state = fresh_app_state();
    // Declared after state, so the token is gone before the state it was taken from. It stays
    // empty in the rows without a guard.
    std::optional<SettingsSaveToken> token;
    if (c.guard_held) token.emplace(std::move(state->begin_settings_save().value()));
    // Both flags are stored directly, which lets each row set one without going through a whole
    // stop.
    state->stop_in_flight.store(c.stop_in_flight);
    state->relay_stopped.store(c.relay_stopped);
    const Status result = state->check_relay_start(c.caller_claims_guard);
    EXPECT_EQ(result.ok(), c.allowed) << c.name;
    if (!result.ok()) {
      EXPECT_EQ(result.error_text(), "quellora:relay_start_failed") << c.name;
    }
    // An automatic restart makes no claim to the guard, so a held guard forbids it even in the row
    // where the holder may start its own Relay.
    EXPECT_EQ(state->automatic_restart_allowed(),
              !c.guard_held && !c.stop_in_flight && !c.relay_stopped)
        << c.name;
  }
}

TEST(QuitFlags, AFailedStopLetsARetryFollowAndASuccessfulOneRefusesEveryLaterQuit) {
  auto state = fresh_app_state();
  ASSERT_TRUE(state->begin_stop_for_exit().ok());
  // While the stop runs, a second quit and a Relay start are refused.
  auto concurrent = state->begin_stop_for_exit();
  ASSERT_FALSE(concurrent.ok());
  EXPECT_EQ(concurrent.error_text(), "quellora:relay_stop_failed");
  EXPECT_FALSE(state->check_relay_start(false).ok());

  // A failed stop clears the flag in flight and leaves relay_stopped unset, which opens the way
  // for both a start and another quit.
  state->end_stop_for_exit(false);
  EXPECT_FALSE(state->stop_in_flight.load());
  EXPECT_FALSE(state->relay_stopped.load());
  EXPECT_TRUE(state->check_relay_start(false).ok());

  ASSERT_TRUE(state->begin_stop_for_exit().ok()) << "retry after a failed stop";
  state->end_stop_for_exit(true);
  EXPECT_TRUE(state->relay_stopped.load());
  EXPECT_FALSE(state->stop_in_flight.load());
  // The second round shows that the first refusal changed nothing.
  for (int i = 0; i < 2; ++i) {
    auto later = state->begin_stop_for_exit();
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error_text(), "quellora:relay_stop_failed");
    EXPECT_FALSE(state->stop_in_flight.load()) << "a refused quit must not leave the flag set";
  }
}

TEST(QuitFlags, OnlyOneOfManySimultaneousQuitsStops) {
  auto state = fresh_app_state();
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (state->begin_stop_for_exit().ok()) {
        ++admitted;
        // Passing true replaces one refusal by another: late threads meet stop_in_flight before
        // this call and relay_stopped after it. Any gap between the two would let another thread
        // in and make the count 2.
        state->end_stop_for_exit(true);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1);
}

TEST(AsyncLock, WaitersAreServedInTheOrderTheyAsked) {
  AsyncLock lock;
  Journal journal;
  // Kept in an optional so that reset() can give the permit back at a chosen moment.
  std::optional<AsyncLock::Permit> held(lock.acquire());
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the thread runs.
    waiters.emplace_back([&, i] {
      auto permit = lock.acquire();
      // Written with the permit held, so the journal's order is the order of the grants.
      journal.add(std::to_string(i));
    });
    // Each waiter is queued before the next one asks.
    ASSERT_TRUE(wait_until([&] { return lock.waiting() == static_cast<std::uint64_t>(i + 1); }));
  }
  EXPECT_TRUE(journal.lines().empty());
  held.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(AsyncLock, QueuedCallbacksHoldNoThreadAndShareOneQueueWithBlockingWaiters) {
  AsyncLock lock;
  Journal journal;
  std::deque<AsyncLock::Permit> granted;  // touched only on this thread below
  std::optional<AsyncLock::Permit> held(lock.acquire());

  // From this one thread: callbacks queue and the call returns at once.
  for (int i = 0; i < 3; ++i) {
    // The callback must store its permit. If the parameter were simply dropped, the lock would
    // pass on at once and the callbacks would run one after another without a pause.
    lock.acquire_then([&, i](AsyncLock::Permit permit) {
      journal.add("callback " + std::to_string(i));
      granted.push_back(std::move(permit));
    });
  }
  EXPECT_EQ(lock.waiting(), 3u);
  std::thread blocking([&] {
    auto permit = lock.acquire();
    journal.add("blocking");
  });
  ASSERT_TRUE(wait_until([&] { return lock.waiting() == 4; }));
  EXPECT_TRUE(journal.lines().empty());

  // Each permit passes to the next in the queue only when its holder gives it back.
  held.reset();
  // The first callback ran inside reset() on this thread, so the journal needs no wait.
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"callback 0"}));
  for (int i = 1; i < 3; ++i) {
    // The permit leaves the deque before it is released, because the release runs the next
    // callback, which pushes onto that same deque.
    std::optional<AsyncLock::Permit> previous(std::move(granted.front()));
    granted.pop_front();
    EXPECT_EQ(journal.lines().size(), static_cast<std::size_t>(i));
    previous.reset();
    EXPECT_EQ(journal.lines().back(), "callback " + std::to_string(i));
  }
  EXPECT_EQ(lock.waiting(), 1u);
  // Drops the permit of callback 2, the only one left, and so wakes the blocking thread.
  granted.clear();
  blocking.join();
  EXPECT_EQ(journal.lines(),
            (std::vector<std::string>{"callback 0", "callback 1", "callback 2", "blocking"}));

  // Free again: the next callback is granted at once, on the calling thread.
  bool at_once = false;
  lock.acquire_then([&](AsyncLock::Permit) { at_once = true; });
  EXPECT_TRUE(at_once);
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(ConfigGeneration, EveryInstallerGetsItsOwnValue) {
  auto state = fresh_app_state();
  std::vector<std::thread> threads;
  std::mutex seen_mutex;
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        // Fetched outside seen_mutex, so the threads compete for the counter itself and are not
        // lined up by the test's own lock.
        auto value = state->next_config_generation();
        std::lock_guard<std::mutex> g(seen_mutex);
        seen.push_back(value);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::sort(seen.begin(), seen.end());
  // The sorted values must be exactly 1 to 800. A duplicate or a gap shifts the rest: a second 5
  // would sit at index 5, where 6 is expected.
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);
  EXPECT_EQ(state->config_generation.load(), 800u);
}

}  // namespace
}  // namespace quellora
