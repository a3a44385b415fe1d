/*
 * Revokes one client's authorization and checks the Relay, the settings, the vault and the state
 * in memory together. A running Relay is stopped first, the revocation runs as a Relay action of
 * its own, and the Relay then starts again with the clients that are left, or with the earlier
 * ones if the revocation failed. Runs are numbered over the whole test, so after start_relay the
 * revocation is run 2 and a restart is run 3, and scripts have to be placed accordingly.
 */
#include "account/browser_revoke.h"

#include <gtest/gtest.h>

#include "client_pairing_fixture.h"

namespace quellora {
namespace {

using testing::content_key;
using testing::kClientA;
using testing::kClientB;
using Strings = std::vector<std::string>;

class RevokeClient : public testing::ClientPairingTest {
 protected:
  // Takes the run number that script uses, counted from 1, so run 3 reads element 2; at() throws
  // when that run is not recorded.
  std::string relay_keys(int run) const {
    return relay_runs().at(static_cast<std::size_t>(run - 1))["env"]["RELAY_BROWSER_KEYS"];
  }
};

TEST_F(RevokeClient, TheOnlyClientLeavesTheRelayStopped) {
  const RelayConfig config = signed_in_with({kClientA});
  start_relay();
  Result<Bootstrap> answer = revoke_browser_authorization(app, state, kClientA);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_TRUE(answer->secrets.device_token);
  EXPECT_FALSE(answer->secrets.e2ee_key);
  EXPECT_TRUE(answer->config.browser_ids.empty());
  EXPECT_FALSE(state->is_paired());
  EXPECT_EQ(run_actions(), (Strings{"relay", "revoke-browser-authorization"}));
  EXPECT_EQ(relay_runs()[1]["env"]["RELAY_BROWSER_ID"], kClientA);
  EXPECT_EQ(relay_runs()[1]["env"]["RELAY_DEVICE_TOKEN"], "tok");
  EXPECT_FALSE(relay_status_snapshot(*state).pid.has_value());
  EXPECT_TRUE(load_config(folders()).value().browser_ids.empty());
  EXPECT_FALSE(has_content_key(config.device_id, kClientA));
  EXPECT_EQ(read_device_token(config.device_id).value(), "tok");  // still signed in
}

TEST_F(RevokeClient, OneOfTwoRestartsTheRelayWithTheOther) {
  const RelayConfig config = signed_in_with({kClientA, kClientB});
  start_relay();
  script(3, "out Relay connected to x\n");
  Result<Bootstrap> answer = revoke_browser_authorization(app, state, kClientA);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_TRUE(answer->secrets.e2ee_key);
  EXPECT_EQ(answer->config.browser_ids, Strings{kClientB});
  EXPECT_TRUE(state->is_paired());
  // The restart has to be on record before the runs are read below.
  ASSERT_TRUE(wait_for_run(3));
  EXPECT_EQ(run_actions(), (Strings{"relay", "revoke-browser-authorization", "relay"}));
  EXPECT_NE(relay_keys(1).find(kClientA), std::string::npos);
  EXPECT_EQ(relay_keys(3).find(kClientA), std::string::npos);
  // Keys are numbered by position in the list given to signed_in_with, so kClientB, the second,
  // holds content_key(1).
  EXPECT_NE(relay_keys(3).find(content_key(1)), std::string::npos);
  EXPECT_TRUE(relay_status_snapshot(*state).pid.has_value());
  EXPECT_FALSE(has_content_key(config.device_id, kClientA));
  EXPECT_TRUE(has_content_key(config.device_id, kClientB));
}

TEST_F(RevokeClient, ARemoteFailurePutsEverythingBack) {
  const RelayConfig config = signed_in_with({kClientA, kClientB});
  start_relay();
  script(2, "exit 1\n");
  script(3, "out Relay connected to x\n");
  EXPECT_EQ(revoke_browser_authorization(app, state, kClientA).error_text(),
            "quellora:browser_access_failed");
  // The failed remote step must leave file and memory equal to the earlier settings, with kClientA
  // still listed and its key still stored.
  EXPECT_EQ(load_config(folders()).value(), config);
  EXPECT_EQ(state->config_snapshot(), config);
  EXPECT_TRUE(state->is_paired());
  EXPECT_TRUE(has_content_key(config.device_id, kClientA));
  ASSERT_TRUE(wait_for_run(3));
  EXPECT_NE(relay_keys(3).find(kClientA), std::string::npos);
  EXPECT_TRUE(relay_status_snapshot(*state).pid.has_value());
}

TEST_F(RevokeClient, AClientTheSettingsDoNotListAlsoTakesTheLegacyKey) {
  const RelayConfig config = signed_in_with({kClientA});
  // Adds the instance's own e2ee_key entry, so that its absence after the call shows a removal.
  store_credentials(config, false, false, true);
  // Well formed but unlisted, so it passes the id check that "web_1" fails in
  // RefusalsChangeNothing.
  const std::string stranger = "web_ffffffffffffffffffffffffffffffff";
  Result<Bootstrap> answer = revoke_browser_authorization(app, state, stranger);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(run_actions(), Strings{"revoke-browser-authorization"});
  EXPECT_EQ(relay_runs()[0]["env"]["RELAY_BROWSER_ID"], stranger);
  EXPECT_EQ(state->config_snapshot().browser_ids, Strings{kClientA});
  EXPECT_FALSE(
      read_vault_entry(*vault(), instance_secret_name(SecretKind::e2ee_key, config.device_id))
          .ok());
  EXPECT_TRUE(has_content_key(config.device_id, kClientA));
}

TEST_F(RevokeClient, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::string id;
    bool unstoppable_relay;
    const char* error;
  };
  const Case cases[] = {
      {"malformed id", "web_1", false, "quellora:browser_access_failed"},
      {"the Relay cannot be stopped", kClientA, true, "quellora:relay_stop_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RelayConfig config = signed_in_with({kClientA});
    if (c.unstoppable_relay) plant_unstoppable_relay();
    EXPECT_EQ(revoke_browser_authorization(app, state, c.id).error_text(), c.error);
    // Neither refusal gets as far as a Relay action: the id is checked and the Relay stopped
    // before the revocation is sent.
    EXPECT_TRUE(relay_runs().empty());
    EXPECT_EQ(load_config(folders()).value(), config);
    EXPECT_EQ(state->config_snapshot(), config);
    EXPECT_TRUE(has_content_key(config.device_id, kClientA));
  }
}

}  // namespace
}  // namespace quellora
