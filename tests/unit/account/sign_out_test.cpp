/*
 * Signing out replaces the device identity and revokes the old one through a run of the Relay
 * program, keeping the server and the account email. New settings are saved before the revocation,
 * so a failed save revokes nothing, and a failed revocation has to restore the old settings. The
 * tests follow this through the settings in memory and on disk, the vault, and the recorded Relay
 * runs with their environment.
 */
#include "account/sign_out.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "account_fixture.h"

namespace quellora {
namespace {

class SignOut : public testing::RelayAccountTest {
 protected:
  // A signed-in, paired computer with an account.
  RelayConfig signed_in() {
    // The email is added after the first save, so the settings are saved again and then copied
    // into the state to keep disk and memory equal.
    RelayConfig config = save_settings({testing::kClientA});
    config.account_email = "ada@example.com";
    EXPECT_TRUE(save_config(folders(), config).ok());
    state->replace_config(config);
    state->set_paired(true);
    store_credentials(config, true, true, false);
    return config;
  }
};

TEST_F(SignOut, KeepsOriginAndAccountUnderAFreshIdentity) {
  const RelayConfig old_config = signed_in();
  Result<Bootstrap> answer = logout(app, state);
  ASSERT_TRUE(answer.ok()) << answer.error_text();

  const RelayConfig now = load_config(folders()).value();
  EXPECT_EQ(now, state->config_snapshot());
  EXPECT_EQ(now.device_id.rfind("mac_", 0), 0u);
  // A new id is needed because the old one has been revoked.
  EXPECT_NE(now.device_id, old_config.device_id);
  EXPECT_EQ(now.server_url, old_config.server_url);
  EXPECT_EQ(now.account_email, old_config.account_email);
  EXPECT_TRUE(now.browser_ids.empty());
  EXPECT_FALSE(state->is_paired());
  EXPECT_FALSE(answer->secrets.device_token);

  const auto runs = relay_runs();
  ASSERT_EQ(runs.size(), 1u);
  // The single run is the revocation. It must carry the old device's token, which is therefore
  // deleted only afterwards.
  EXPECT_EQ(runs[0]["env"]["RELAY_DEVICE_TOKEN"], "tok");
  EXPECT_FALSE(read_device_token(*vault(), old_config.device_id).ok());
  EXPECT_TRUE(logged("quellora:signed_out"));
}

TEST_F(SignOut, FailedRevocationPutsTheOldSettingsBack) {
  const RelayConfig old_config = signed_in();
  // A non-zero exit code is how the Relay program reports a failed revocation.
  relay_exits_with(1);
  EXPECT_EQ(logout(app, state).error_text(), "quellora:sign_out_failed");
  EXPECT_EQ(load_config(folders()).value(), old_config);
  EXPECT_EQ(state->config_snapshot(), old_config);
  EXPECT_TRUE(state->is_paired());
  // The token must survive the failure, or the restored identity could no longer sign in or be
  // revoked later.
  EXPECT_EQ(read_device_token(*vault(), old_config.device_id).value(), "tok");
}

// The Relay that ran before is stopped for the sign-out. It runs again with the old identity
// when the revocation fails, and stays stopped when the sign-out succeeds.
TEST_F(SignOut, TheRunningRelayIsStartedAgainOnlyWhenTheRevocationFails) {
  // Exit code 1 plays the failed revocation and 0 the successful one.
  for (const int revoke_exit : {1, 0}) {
    SCOPED_TRACE(revoke_exit == 0 ? "revoked" : "revocation fails");
    // Clears what the previous round left, since the run numbers below count from 1 again.
    start_over();
    const RelayConfig old_config = signed_in();
    start_relay();
    const auto first_pid = relay_status_snapshot(*state).pid;
    // Run 1 is the Relay already started, run 2 the revocation, and run 3 the restart, which
    // happens only when run 2 fails.
    script(2, "exit " + std::to_string(revoke_exit) + "\n");
    script(3, "out Relay connected to x\n");

    Result<Bootstrap> answer = logout(app, state);
    EXPECT_EQ(answer.ok(), revoke_exit == 0);
    const RelaySnapshot relay = relay_status_snapshot(*state);
    if (revoke_exit == 0) {
      EXPECT_EQ(run_actions(), (std::vector<std::string>{"relay", "revoke"}));
      EXPECT_FALSE(relay.pid.has_value());
      EXPECT_EQ(relay.phase, RelayPhase::stopped);
      continue;
    }
    EXPECT_EQ(answer.error_text(), "quellora:sign_out_failed");
    // The restarted process records its run on its own time, so the list is read only after the
    // third entry has appeared.
    ASSERT_TRUE(wait_for_run(3));
    EXPECT_EQ(run_actions(), (std::vector<std::string>{"relay", "revoke", "relay"}));
    ASSERT_TRUE(relay.pid.has_value());
    // A different process id proves a real restart and not the first process left running.
    EXPECT_NE(relay.pid, first_pid);
    const auto restarted = relay_runs()[2];
    EXPECT_EQ(restarted["env"]["RELAY_DEVICE_TOKEN"], "tok");
    EXPECT_EQ(restarted["env"]["RELAY_DEVICE_ID"], old_config.device_id);
    EXPECT_EQ(state->config_snapshot(), old_config);
    EXPECT_TRUE(state->is_paired());
  }
}

TEST_F(SignOut, WithoutATokenNothingChanges) {
  // No credentials are stored here, so the sign-out stops at reading the token, before it saves or
  // runs anything.
  const RelayConfig config = install_settings();
  EXPECT_EQ(logout(app, state).error_text(), "quellora:credential_access_failed");
  EXPECT_EQ(state->config_snapshot(), config);
  EXPECT_TRUE(relay_runs().empty());
}

TEST_F(SignOut, FailedSaveRevokesNothing) {
  const RelayConfig config = signed_in();
  break_settings_file();
  EXPECT_EQ(logout(app, state).error_text(), "quellora:sign_out_failed");
  EXPECT_EQ(state->config_snapshot(), config);
  // An empty run list shows that the save comes first: the old identity stays valid on the server.
  EXPECT_TRUE(relay_runs().empty());
}

}  // namespace
}  // namespace quellora
