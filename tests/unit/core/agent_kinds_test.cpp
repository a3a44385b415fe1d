/*
 * Checks that agent kind names turn into values and back by exact spelling: another letter case,
 * an outer space or an empty text is refused, and "multi" is accepted as an adapter but not as a
 * provider.
 */
#include "core/agent_kinds.h"

#include <gtest/gtest.h>

namespace quellora {
namespace {

TEST(AgentKinds, NamesRoundTripAndAreCaseSensitive) {
  for (auto provider : kAllAgentProviders) {
    EXPECT_EQ(parse_agent_provider(agent_provider_name(provider)), provider);
  }
  EXPECT_EQ(parse_agent_adapter("multi"), AgentAdapter::multi);
  for (const char* refused : {"Multi", "CODEX", "", " codex", "codex "}) {
    EXPECT_FALSE(parse_agent_adapter(refused).has_value()) << refused;
    EXPECT_FALSE(parse_agent_provider(refused).has_value()) << refused;
  }
  EXPECT_FALSE(parse_agent_provider("multi").has_value());
  EXPECT_EQ(parse_agent_readiness("not_logged_in"), AgentReadiness::not_logged_in);
}

}  // namespace
}  // namespace quellora
