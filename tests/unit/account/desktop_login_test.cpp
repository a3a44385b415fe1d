/*
 * Completes or abandons a desktop sign-in that replaces the current device with a new one. Input
 * in a wrong form is refused with nothing run, whereas a later refusal also revokes the new token
 * through a Relay run. Success leaves the new device's token in the vault and its settings on
 * disk, without clients and unpaired. To see what was really stored, the tests read the settings
 * file and open the vault again, and the recorded runs show which token was revoked and at which
 * server.
 */
#include "account/desktop_login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "account_fixture.h"

namespace quellora {
namespace {

using testing::kNewDevice;
using testing::kNewToken;

class DesktopLogin : public testing::AccountTest {
 protected:
  // The first two fields must match the current settings; the other three describe the new device
  // and its account. A refusal case starts from this valid input.
  CompleteDesktopLoginInput input_for(const RelayConfig& config) {
    return {config.server_url, config.device_id, kNewDevice, kNewToken, "ada@example.com"};
  }
};

TEST_F(DesktopLogin, SignedInStateSurvivesARestart) {
  const RelayConfig old_config = install_settings();
  Result<Bootstrap> answer = complete_desktop_login(app, state, input_for(old_config));
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_TRUE(answer->secrets.device_token);
  EXPECT_FALSE(answer->secrets.e2ee_key);
  EXPECT_TRUE(answer->config.browser_ids.empty());
  EXPECT_FALSE(state->is_paired());
  EXPECT_TRUE(relay_runs().empty());

  // What a restarted host reads back: the settings file and the vault on disk.
  reset_secret_vault_for_testing();
  Result<RelayConfig> reloaded = load_config(folders());
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded->device_id, kNewDevice);
  EXPECT_EQ(reloaded->account_email, "ada@example.com");
  EXPECT_EQ(reloaded->server_url, old_config.server_url);
  EXPECT_EQ(reloaded->state_path, (tmp / "data" / "app.quellora.desktop" /
                                   ("relay-outbox-" + std::string(kNewDevice) + ".json"))
                                      .string());
  // After the reset above the vault has to be opened again, and the token then comes from its file
  // rather than from memory.
  ASSERT_TRUE(open_secret_vault(app.app_data_dir()).ok());
  EXPECT_EQ(read_device_token(kNewDevice).value(), kNewToken);
  EXPECT_NE(
      std::find(log_messages().begin(), log_messages().end(), "quellora:desktop_login_completed"),
      log_messages().end());
}

TEST_F(DesktopLogin, RefusalsRevokeOnlyOnceTheInputWasUsable) {
  struct Case {
    const char* name;
    std::function<void(CompleteDesktopLoginInput&, RelayConfig&)> prepare;
    const char* error;
    size_t revokes;
  };
  // The first four cases are malformed or name another origin and cost no revocation. In the last
  // three the input is usable and the sign-in fails on the computer's own state, so the new token
  // is revoked once.
  const Case cases[] = {
      {"malformed device id", [](auto& in, auto&) { in.device_id = "dev_XYZ"; },
       "quellora:sign_in_failed", 0},
      {"token of 42 characters", [](auto& in, auto&) { in.device_token.pop_back(); },
       "quellora:sign_in_failed", 0},
      {"account with a leading space", [](auto& in, auto&) { in.account_email = " ada"; },
       "quellora:sign_in_failed", 0},
      {"origin with a trailing slash", [](auto& in, auto&) { in.server_url += "/"; },
       "quellora:sign_in_failed", 0},
      {"current device already holds a token",
       [this](auto&, auto& config) { store_credentials(config, true, false, false); },
       "quellora:sign_in_failed", 1},
      {"device id unchanged",
       [this](auto& in, auto& config) {
         config.device_id = kNewDevice;
         ASSERT_TRUE(save_config(folders(), config).ok());
         // File and state both change, and the expected id follows them, so the only thing left to
         // refuse is a new device id equal to the current one.
         state->replace_config(config);
         in.expected_device_id = kNewDevice;
       },
       "quellora:sign_in_failed", 1},
      {"settings cannot be saved", [this](auto&, auto&) { break_settings_file(); },
       "quellora:sign_in_failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    RelayConfig config = install_settings();
    CompleteDesktopLoginInput input = input_for(config);
    c.prepare(input, config);
    // Taken after prepare, because a case may itself change the settings; the refusal has to
    // preserve what the call found.
    const RelayConfig before = state->config_snapshot();
    Result<Bootstrap> answer = complete_desktop_login(app, state, input);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), c.error);
    const auto runs = relay_runs();
    ASSERT_EQ(runs.size(), c.revokes);
    for (const auto& run : runs) {
      EXPECT_EQ(run["argv"].size(), 2u);
      EXPECT_EQ(run["argv"][1], "revoke");
      EXPECT_EQ(run["env"]["RELAY_DEVICE_TOKEN"], kNewToken);
      EXPECT_EQ(run["env"]["RELAY_SERVER_URL"], before.server_url);
    }
    EXPECT_EQ(state->config_snapshot(), before);
    // The new token never stays in the vault after a refusal.
    ASSERT_TRUE(open_secret_vault(app.app_data_dir()).ok());
    EXPECT_FALSE(read_device_token(kNewDevice).ok());
  }
}

TEST_F(DesktopLogin, PreviousDeviceSecretsGoOnlyWhenItHadAContentKey) {
  for (const bool had_content_key : {false, true}) {
    SCOPED_TRACE(had_content_key ? "with a content key" : "without a content key");
    start_over();
    const RelayConfig config = install_settings({testing::kClientA});
    store_credentials(config, false, had_content_key, false);
    auto v = vault();
    // A further secret of the previous device: it is removed when a content key was stored and
    // kept when none was.
    ASSERT_TRUE(vault_set(*v, attachment_store_key_name(config.device_id), "store-key").ok());

    ASSERT_TRUE(complete_desktop_login(app, state, input_for(config)).ok());
    EXPECT_EQ(read_vault_entry(*vault(), attachment_store_key_name(config.device_id)).ok(),
              !had_content_key);
  }
}

TEST_F(DesktopLogin, AbandonRevokesOnlyForTheStoredOrigin) {
  const RelayConfig config = install_settings();
  // With the slash the origin no longer equals the stored one, and the call succeeds without
  // running the Relay.
  Status other = abandon_desktop_login(app, state, kNewToken, config.server_url + "/");
  EXPECT_TRUE(other.ok());
  EXPECT_TRUE(relay_runs().empty());

  relay_exits_with(1);  // a failed revocation is neither reported nor logged
  const size_t log_lines = log_messages().size();
  EXPECT_TRUE(abandon_desktop_login(app, state, kNewToken, config.server_url).ok());
  const auto runs = relay_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["env"]["RELAY_DEVICE_TOKEN"], kNewToken);
  EXPECT_EQ(log_messages().size(), log_lines);

  // One character short: the token's form is checked even when the origin matches, and unlike a
  // failed revocation this is reported.
  EXPECT_EQ(abandon_desktop_login(app, state, std::string(kNewToken).substr(1), config.server_url)
                .error_text(),
            "quellora:sign_in_failed");
}

// The token reaches the Relay through its environment only: not on its command line, not in
// the log.
TEST_F(DesktopLogin, TokenNeverOnTheCommandLineOrInTheLog) {
  const RelayConfig config = install_settings();
  store_credentials(config, true, false, false);  // forces a revocation of the new token
  ASSERT_FALSE(complete_desktop_login(app, state, input_for(config)).ok());
  const auto runs = relay_runs();
  // Without a recorded run there would be no command line to search, so the count must hold before
  // runs[0] is read.
  ASSERT_EQ(runs.size(), 1u);
  for (const auto& arg : runs[0]["argv"]) {
    EXPECT_EQ(arg.get<std::string>().find(kNewToken), std::string::npos);
  }
  for (const std::string& line : log_messages()) {
    EXPECT_EQ(line.find(kNewToken), std::string::npos);
  }
}

}  // namespace
}  // namespace quellora
