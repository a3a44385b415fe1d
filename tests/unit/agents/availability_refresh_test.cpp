/*
 * Checks that a refresh stores one entry per agent in the shared state, runs the callback it is
 * given, and returns the list to its caller. The fixture gives each test a fresh state and a
 * private machine, so an agent exists only once a test installs it. The second test runs two
 * refreshes on one state and reads the fake agent's call log to see that they did not overlap.
 */
#include "agents/availability_refresh.h"

#include <gtest/gtest.h>

#include <future>

#include "core/state/app_state.h"
#include "fake_agents.h"

namespace quellora::agents {
namespace {

using quellora::testing::FakeAgents;

class Refresh : public FakeAgents {
 protected:
  std::shared_ptr<AppState> state = std::make_shared<AppState>(RelayConfig{}, 0);
};

TEST_F(Refresh, AllMissingGivesSixInValueOrderAndStoresThem) {
  int relabels = 0;
  const auto list = refresh_agent_availability(*state, [&] {
    // Relabelling happens with the new list already stored.
    std::lock_guard<std::mutex> lock(state->agent_availability_mutex);
    // The callback locks the mutex itself, so the refresh must have released it by now: std::mutex
    // is not recursive.
    EXPECT_EQ(state->agent_availability.size(), 6u);
    ++relabels;
  });
  EXPECT_EQ(relabels, 1);
  ASSERT_EQ(list.size(), 6u);
  const char* minimums[] = {"0.143.0", "0.38.0", "2.1.177", "1.18.29", "0.16.5", "0.5.5"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list[i].provider, kAllAgentProviders[i]);
    EXPECT_EQ(list[i].status, AgentReadiness::not_installed);
    EXPECT_EQ(list[i].version, std::nullopt);
    EXPECT_EQ(list[i].minimum_version, minimums[i]);
  }
  std::lock_guard<std::mutex> lock(state->agent_availability_mutex);
  ASSERT_EQ(state->agent_availability.size(), 6u);
  EXPECT_EQ(state->agent_availability[2].minimum_version, "2.1.177");
}

TEST_F(Refresh, TwoAtOnceRunOneAfterTheOther) {
  install("opencode");
  answer("opencode", "--version", "out", "1.20.0");
  // The pause holds the first version check open while the second refresh starts, so an overlap
  // would show as two begin lines in a row.
  answer("opencode", "--version", "sleep", "0.3");
  auto first =
      std::async(std::launch::async, [&] { return refresh_agent_availability(*state, {}); });
  auto second =
      std::async(std::launch::async, [&] { return refresh_agent_availability(*state, {}); });
  EXPECT_EQ(first.get()[3].status, AgentReadiness::ready);
  EXPECT_EQ(second.get()[3].status, AgentReadiness::ready);
  // Each check ran to its end before the next began.
  EXPECT_EQ(calls("opencode"), "begin --version\nend --version\nbegin --version\nend --version\n");
}

}  // namespace
}  // namespace quellora::agents
