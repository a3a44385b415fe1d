/*
 * Runs a table of startup readings through startup_state_flags and checks both flags it returns,
 * recovery_required and paired, for each reading.
 */
#include "core/state/startup_flags.h"

#include <gtest/gtest.h>

namespace quellora {
namespace {

TEST(StartupStateFlags, FollowWhatCouldBeRead) {
  // With everything read, the second member alone decides: both gives paired, token_only does not,
  // and neither asks for recovery.
  const SecretPresence both{true, true}, token_only{true, false};
  const struct {
    const char* name;
    // An empty third member means the secrets could not be checked; the fourth then decides
    // paired, unless the settings failed too.
    StartupReading reading;
    StartupStateFlags expected;
  } cases[] = {
      {"settings failed, vault holds everything", {false, true, both, true}, {true, false}},
      {"settings failed, vault not opened", {false, false, std::nullopt, true}, {true, false}},
      {"vault failed, clients listed", {true, false, std::nullopt, true}, {true, true}},
      {"vault failed, no clients", {true, false, std::nullopt, false}, {true, false}},
      {"check failed, clients listed", {true, true, std::nullopt, true}, {true, true}},
      {"check failed, no clients", {true, true, std::nullopt, false}, {true, false}},
      {"all read, both secrets", {true, true, both, true}, {false, true}},
      {"all read, token only", {true, true, token_only, true}, {false, false}},
      {"all read, nothing stored", {true, true, SecretPresence{}, false}, {false, false}},
  };
  for (const auto& c : cases) {
    const StartupStateFlags got = startup_state_flags(c.reading);
    // EXPECT lets the loop go on, so the streamed name tells which row failed.
    EXPECT_EQ(got.recovery_required, c.expected.recovery_required) << c.name;
    EXPECT_EQ(got.paired, c.expected.paired) << c.name;
  }
}

}  // namespace
}  // namespace quellora
