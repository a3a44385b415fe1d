/*
 * Pairs the computer as a new device with one client. The command checks the input, stops a
 * running Relay, stores the new secrets and settings, starts the Relay with them and waits for it
 * to connect; only then is a previous device's token revoked. A failure on the way puts the
 * settings back, revokes the new token if that token was usable, and restarts a Relay it had
 * stopped. The tests follow this through the recorded runs, numbered from 1 in the order they
 * happen, and through the settings and vault entries left behind.
 */
#include "account/first_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "account_fixture.h"

namespace quellora {
namespace {

using testing::kClientA;
using testing::kContentKey;
using testing::kNewClient;
using testing::kNewDevice;
using testing::kNewToken;

// Output that lets a start succeed: a Relay that never prints such a line is rolled back, as
// ANewRelayThatNeverConnectsIsRolledBack shows.
constexpr const char* kConnected = "out Relay connected to x\n";

class FirstPairing : public testing::RelayAccountTest {
 protected:
  // Valid against config, with new ids, a new token and a content key, so that a test only alters
  // the field it is about.
  CompletePairingInput input_for(const RelayConfig& config) {
    return {config.server_url, config.device_id, kNewDevice, kNewClient, kNewToken, kContentKey};
  }

  // Picks the tokens out of the recorded runs in run order, skipping Relay starts, so the list
  // shows both which token was revoked and how often.
  std::vector<std::string> revoked_tokens() const {
    std::vector<std::string> tokens;
    for (const auto& run : relay_runs()) {
      if (run["argv"].size() == 2 && run["argv"][1] == "revoke") {
        tokens.push_back(run["env"]["RELAY_DEVICE_TOKEN"].get<std::string>());
      }
    }
    return tokens;
  }

  // Settings file and vault as a restarted host reads them.
  RelayConfig reread() {
    reset_secret_vault_for_testing();
    Result<RelayConfig> reloaded = load_config(folders());
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(reloaded.ok());
    EXPECT_TRUE(open_secret_vault(app.app_data_dir()).ok());
    // A file that cannot be loaded gives a default config, so the caller's comparison fails
    // instead of reading a value that is not there.
    return reloaded.ok() ? *reloaded : RelayConfig{};
  }

  // Settings file and vault still hold the previous device only.
  void expect_previous_device_on_disk(const RelayConfig& config) {
    // Comes first because it resets and reopens the vault; the entries below are then read from
    // the reopened one.
    EXPECT_EQ(reread(), config);
    auto v = vault();
    EXPECT_FALSE(read_device_token(kNewDevice).ok());
    EXPECT_FALSE(read_vault_entry(*v, browser_content_key_name(kNewDevice, kNewClient)).ok());
    EXPECT_EQ(read_device_token(config.device_id).value(), "tok");
    EXPECT_TRUE(read_vault_entry(*v, browser_content_key_name(config.device_id, kClientA)).ok());
  }

  // Looks only at what has been recorded so far, so it belongs after the call under test.
  void expect_token_kept_secret() {
    for (const auto& run : relay_runs()) {
      for (const auto& arg : run["argv"]) {
        EXPECT_EQ(arg.get<std::string>().find(kNewToken), std::string::npos);
      }
    }
    for (const std::string& line : log_messages()) {
      EXPECT_EQ(line.find(kNewToken), std::string::npos);
    }
  }
};

TEST_F(FirstPairing, FromThePlaceholderDeviceSurvivesARestart) {
  const RelayConfig old_config = install_settings();
  script(1, kConnected);
  Result<Bootstrap> answer = complete_pairing(app, state, input_for(old_config));
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_TRUE(answer->secrets.device_token);
  EXPECT_TRUE(answer->secrets.e2ee_key);
  EXPECT_TRUE(state->is_paired());
  EXPECT_TRUE(relay_status_snapshot(*state).pid.has_value());
  EXPECT_TRUE(revoked_tokens().empty());  // nothing to retire
  EXPECT_TRUE(logged("quellora:pairing_completed"));
  expect_token_kept_secret();
  // The Relay runs with the new credentials.
  ASSERT_TRUE(wait_for_run(1));
  const auto runs = relay_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["env"]["RELAY_DEVICE_TOKEN"], kNewToken);

  const RelayConfig reloaded = reread();
  // Starting from the old settings and changing three fields makes the comparison cover the rest:
  // a pairing that also touched, say, the server address would fail here.
  RelayConfig expected = old_config;
  expected.device_id = kNewDevice;
  expected.browser_ids = {kNewClient};
  expected.state_path = (tmp / "data" / "app.quellora.desktop" /
                         ("relay-outbox-" + std::string(kNewDevice) + ".json"))
                            .string();
  EXPECT_EQ(reloaded, expected);
  EXPECT_EQ(read_device_token(kNewDevice).value(), kNewToken);
  EXPECT_EQ(read_vault_entry(*vault(), browser_content_key_name(kNewDevice, kNewClient)).value(),
            kContentKey);
}

// Failures before the new settings are saved: the answer is the step's own code, the new token
// is revoked once the input proved usable, and settings, vault and Relay stay as they were.
TEST_F(FirstPairing, LocalFailuresUndoWhatWasDone) {
  struct Case {
    const char* name;
    std::function<void(CompletePairingInput&, RelayConfig&)> prepare;
    const char* error;
    bool revoked;
  };
  // Whether the token is revoked follows from the order of the checks: origin, expected device and
  // token form come first and cost no run. From the malformed device id on, the token has passed
  // its own check and is revoked.
  const Case cases[] = {
      {"origin with a trailing slash", [](auto& in, auto&) { in.server_url += "/"; },
       "quellora:pairing_failed", false},
      {"expected device id of another device",
       [](auto& in, auto&) { in.expected_device_id = kNewDevice; }, "quellora:pairing_failed",
       false},
      {"token of 42 characters", [](auto& in, auto&) { in.device_token.pop_back(); },
       "quellora:pairing_failed", false},
      {"malformed device id", [](auto& in, auto&) { in.device_id = "dev_XYZ"; },
       "quellora:pairing_failed", true},
      {"malformed client id", [](auto& in, auto&) { in.browser_id = "web_1"; },
       "quellora:pairing_failed", true},
      {"content key of 42 characters", [](auto& in, auto&) { in.e2ee_key.pop_back(); },
       "quellora:pairing_failed", true},
      {"device id unchanged", [](auto& in, auto& config) { in.device_id = config.device_id; },
       "quellora:pairing_failed", true},
      {"content key that is not 32 bytes",
       [](auto& in, auto&) { in.e2ee_key.back() = 'B'; },  // leftover bits set
       "quellora:credential_access_failed", true},
      {"settings cannot be saved", [this](auto&, auto&) { break_settings_file(); },
       "quellora:settings_save_failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    RelayConfig config = install_settings({kClientA});
    // Only the content key is stored, no device token, and the state stays unpaired. With no Relay
    // running beforehand, the undo has none to start again.
    store_credentials(config, false, true, false);
    CompletePairingInput input = input_for(config);
    c.prepare(input, config);
    const RelayConfig before = state->config_snapshot();
    Result<Bootstrap> answer = complete_pairing(app, state, input);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), c.error);
    EXPECT_EQ(revoked_tokens(), c.revoked ? std::vector<std::string>{input.device_token}
                                          : std::vector<std::string>{});
    for (const auto& run : relay_runs()) {
      // The revocation goes to the stored server address; a case refused without a run has nothing
      // to compare here.
      EXPECT_EQ(run["env"]["RELAY_SERVER_URL"], before.server_url);
    }
    EXPECT_EQ(state->config_snapshot(), before);
    EXPECT_FALSE(state->is_paired());
    EXPECT_FALSE(relay_status_snapshot(*state).pid.has_value());  // not started by the undo
    EXPECT_FALSE(logged("quellora:pairing_completed"));
    expect_token_kept_secret();
    // No new-device entry stays; the previous device's content key is untouched.
    auto v = vault();
    EXPECT_FALSE(read_device_token(kNewDevice).ok());
    EXPECT_FALSE(read_vault_entry(*v, browser_content_key_name(kNewDevice, kNewClient)).ok());
    EXPECT_TRUE(read_vault_entry(*v, browser_content_key_name(config.device_id, kClientA)).ok());
  }
}

// The running Relay cannot be stopped: nothing is stored, only the new token is revoked.
TEST_F(FirstPairing, AFailedStopOfTheRunningRelayChangesNothing) {
  const RelayConfig config = install_settings({kClientA});
  store_credentials(config, true, true, false);
  state->set_paired(true);
  plant_unstoppable_relay();

  Result<Bootstrap> answer = complete_pairing(app, state, input_for(config));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:relay_stop_failed");
  EXPECT_EQ(run_actions(), std::vector<std::string>{"revoke"});  // no Relay start
  EXPECT_EQ(revoked_tokens(), std::vector<std::string>{kNewToken});
  EXPECT_EQ(state->config_snapshot(), config);
  EXPECT_TRUE(state->is_paired());
  EXPECT_FALSE(logged("quellora:pairing_completed"));
  expect_token_kept_secret();

  // Left to the end because it resets the vault, after the checks on the state in memory.
  expect_previous_device_on_disk(config);
}

// A local failure after the running Relay was stopped starts it again with the previous
// settings, and the answer stays the step's own.
TEST_F(FirstPairing, ALocalFailureStartsTheStoppedRelayAgain) {
  struct Case {
    const char* name;
    std::function<void(CompletePairingInput&)> prepare;
    const char* error;
  };
  const Case cases[] = {
      {"content key refused by the vault", [](auto& in) { in.e2ee_key.back() = 'B'; },
       "quellora:credential_access_failed"},
      {"settings cannot be saved", [this](auto&) { break_settings_file(); },
       "quellora:settings_save_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RelayConfig config = install_settings({kClientA});
    store_credentials(config, true, true, false);
    state->set_paired(true);
    // Takes run 1; the revocation of the new token takes run 2, and so the restart is scripted as
    // run 3.
    start_relay();
    script(3, kConnected);
    CompletePairingInput input = input_for(config);
    c.prepare(input);

    Result<Bootstrap> answer = complete_pairing(app, state, input);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), c.error);
    ASSERT_TRUE(wait_for_run(3));
    EXPECT_EQ(run_actions(), (std::vector<std::string>{"relay", "revoke", "relay"}));
    // The restart must use the previous device's id, which shows that the earlier settings were in
    // force again when the Relay started.
    EXPECT_EQ(relay_runs()[2]["env"]["RELAY_DEVICE_ID"], config.device_id);
    EXPECT_TRUE(relay_status_snapshot(*state).pid.has_value());
    EXPECT_EQ(state->config_snapshot(), config);
    EXPECT_FALSE(read_device_token(kNewDevice).ok());
  }
}

TEST_F(FirstPairing, AFailedRevocationIsOnlyLogged) {
  const RelayConfig config = install_settings();
  relay_exits_with(1);
  CompletePairingInput input = input_for(config);
  // Reusing the current device id is refused only after the token passed its check, so exactly one
  // revocation is attempted. It fails through the exit code set above, and the answer still names
  // the pairing failure.
  input.device_id = config.device_id;
  Result<Bootstrap> answer = complete_pairing(app, state, input);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:pairing_failed");
  EXPECT_EQ(revoked_tokens().size(), 1u);
  EXPECT_TRUE(logged("quellora:sign_out_failed"));
}

// A computer fully paired as another device: that device is retired only after the new Relay
// connected, and its secrets go only when its token was revoked.
TEST_F(FirstPairing, RepairingRetiresThePreviousDeviceAfterTheNewOneWorks) {
  for (const int old_revoke_exit : {0, 1}) {
    SCOPED_TRACE(old_revoke_exit == 0 ? "old token revoked" : "old token revocation fails");
    start_over();
    const RelayConfig config = install_settings({kClientA});
    store_credentials(config, true, true, false);
    state->set_paired(true);
    // No Relay runs beforehand, so run 1 is the new device's Relay and run 2 the revocation of the
    // old token.
    script(1, kConnected);
    script(2, "exit " + std::to_string(old_revoke_exit) + "\n");

    Result<Bootstrap> answer = complete_pairing(app, state, input_for(config));
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    EXPECT_EQ(relay_status_snapshot(*state).phase, RelayPhase::connected);
    EXPECT_EQ(revoked_tokens(), std::vector<std::string>{"tok"});
    EXPECT_EQ(logged("quellora:sign_out_failed"), old_revoke_exit != 0);
    expect_token_kept_secret();

    const RelayConfig reloaded = reread();
    EXPECT_EQ(reloaded.device_id, kNewDevice);
    EXPECT_EQ(read_device_token(kNewDevice).value(), kNewToken);
    auto v = vault();
    // With exit code 0 the old token and content key are gone; with 1 both stay, and the pairing
    // succeeds all the same.
    EXPECT_EQ(read_device_token(config.device_id).ok(), old_revoke_exit != 0);
    EXPECT_EQ(read_vault_entry(*v, browser_content_key_name(config.device_id, kClientA)).ok(),
              old_revoke_exit != 0);
  }
}

TEST_F(FirstPairing, ANewRelayThatNeverConnectsIsRolledBack) {
  const RelayConfig config = install_settings({kClientA});
  store_credentials(config, true, true, false);
  state->set_paired(true);
  // A Relay that starts but reports only an HTTP 401, the unauthorized status, does not count as
  // connected.
  script(1, "err Quellora Relay reconnecting: HTTP 401\n");

  Result<Bootstrap> answer = complete_pairing(app, state, input_for(config));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:pairing_failed");
  EXPECT_EQ(revoked_tokens(), std::vector<std::string>{kNewToken});  // the old one stays valid
  EXPECT_EQ(state->config_snapshot(), config);
  EXPECT_TRUE(state->is_paired());
  // No Relay was running before the call, so the rollback stops the new one and starts none.
  EXPECT_FALSE(relay_status_snapshot(*state).pid.has_value());
  expect_token_kept_secret();

  expect_previous_device_on_disk(config);
}

}  // namespace
}  // namespace quellora
