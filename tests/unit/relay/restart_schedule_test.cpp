/*
 * Checks when schedule_automatic_restart grants a restart and with what delay, passing in the time
 * so that nothing has to sleep. The runtime's restart history decides the delay, and each granted
 * restart adds to it and raises the generation.
 */
#include <gtest/gtest.h>

#include "relay/relay_restart.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RestartSchedule, DelaysGrowAndTheFourthExitWithinTenMinutesStops) {
  RelayRuntime rt;
  rt.generation = 1;
  const auto t0 = Clock::now();
  std::vector<std::uint32_t> delays;
  // Exits come at 0, 60, 120 and 180 seconds. The phase is set back to error before each call
  // because a restart is granted only from that phase.
  for (int i = 0; i < 4; ++i) {
    rt.phase = RelayPhase::error;
    rt.last_error = "quellora:relay_exited";
    auto scheduled = schedule_automatic_restart(rt, t0 + std::chrono::seconds(i * 60));
    if (!scheduled) break;
    delays.push_back(scheduled->delay_seconds);
    EXPECT_EQ(scheduled->generation, rt.generation);
  }
  EXPECT_EQ(delays, (std::vector<std::uint32_t>{2, 5, 15}));
  EXPECT_EQ(rt.phase, RelayPhase::error);
  EXPECT_EQ(rt.last_error, "quellora:relay_exited");
  // Three grants take the generation from 1 to 4; the refused fourth call changes neither the
  // generation nor the history.
  EXPECT_EQ(rt.generation, 4u);
  EXPECT_EQ(rt.restart_history.size(), 3u);
}

TEST(RestartSchedule, ExitsOlderThanTenMinutesAreForgotten) {
  const auto now = Clock::now() + 3600s;
  struct Case {
    std::vector<Clock::duration> ages;  // negative: an instant after now
    std::optional<std::uint32_t> delay;
  };
  // The number of entries younger than 600 s picks the delay: none gives 2, one gives 5, two give
  // 15, three refuse. An age of exactly 600 s no longer counts, while an instant after now does,
  // so -5s and 10s together give 15.
  const std::vector<Case> cases = {
      {{600s, 700s, 800s}, 2},
      {{599s, 700s, 800s}, 5},
      {{599s, 598s, 1s}, std::nullopt},
      {{-5s, 700s, 10s}, 15},
  };
  for (const auto& c : cases) {
    RelayRuntime rt;
    rt.phase = RelayPhase::error;
    for (auto age : c.ages) rt.restart_history.push_back(now - age);
    auto scheduled = schedule_automatic_restart(rt, now);
    ASSERT_EQ(scheduled.has_value(), c.delay.has_value());
    if (c.delay) {
      EXPECT_EQ(scheduled->delay_seconds, *c.delay);
    }
  }
}

TEST(RestartSchedule, NothingIsScheduledOutsideAnErrorWithoutProcess) {
  RelayRuntime connected;
  connected.phase = RelayPhase::connected;
  EXPECT_FALSE(schedule_automatic_restart(connected, Clock::now()));
  RelayRuntime with_pid;
  with_pid.phase = RelayPhase::error;
  with_pid.pid = 7;
  EXPECT_FALSE(schedule_automatic_restart(with_pid, Clock::now()));
  EXPECT_TRUE(with_pid.restart_history.empty());
}

}  // namespace
}  // namespace quellora
