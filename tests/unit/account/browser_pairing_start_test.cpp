/*
 * Starts and withdraws browser pairings against a scripted Relay. A start goes through input
 * checks, then the vault, then a Relay run whose printed object yields the expiry, and the markers
 * on standard error show at which stage it ended. The tests prepare settings through the fixture,
 * script the Relay's first run, call the command and compare its answer with what was recorded.
 * Settings and runs carry over within a test, so a table calls start_over before each case and
 * scripts the Relay only after that.
 */
#include "account/browser_pairing_start.h"

#include <gtest/gtest.h>

#include <functional>

#include "client_pairing_fixture.h"

namespace quellora {
namespace {

using testing::kPairingId;

// The length the command accepts: InputChecks removes or adds one character and expects a refusal
// at 86 and at 88.
const std::string kShare(87, 's');
// Order matters, since tests compare the whole vector: a complete start writes these six markers
// and no others in between.
const std::vector<std::string> kAllStartMarkers = {"command_entered",         "command_input_valid",
                                                   "start_entered",           "start_vault_ready",
                                                   "start_sidecar_succeeded", "start_completed"};

class StartPairing : public testing::ClientPairingTest {
 protected:
  // Each field agrees with the stored settings or has a valid form, so a case that changes one
  // field is refused for that field alone. The braces fill the struct by position, so the order
  // here must follow its declaration.
  StartBrowserPairingInput input_for(const RelayConfig& config) {
    return {config.server_url, config.device_id, kPairingId, std::string(kPairingProtocol), kShare};
  }
};

// What the window sends, checked before anything runs: the markers tell how far it got.
TEST_F(StartPairing, InputChecks) {
  struct Case {
    const char* name;
    std::function<void(StartBrowserPairingInput&)> change;
    std::vector<std::string> markers;  // empty: refused before the first marker
    bool runs;
  };
  const std::vector<std::string> none;
  // A wrong origin or device leaves no marker at all, while a bad pairing id, protocol or share is
  // refused after command_entered with a marker naming the field. The last case shows that '-' is
  // a permitted character: 87 of them pass where a single '+' or '=' does not.
  const Case cases[] = {
      {"origin with a trailing slash", [](auto& in) { in.server_url += "/"; }, none, false},
      {"another device", [](auto& in) { in.expected_device_id = testing::kNewDevice; }, none,
       false},
      {"pairing id one short",
       [](auto& in) { in.pairing_id.pop_back(); },
       {"command_entered", "command_pairing_id_invalid"},
       false},
      {"protocol in lower case",
       [](auto& in) { in.protocol = "spake2-p256-sha256-hkdf-hmac"; },
       {"command_entered", "command_protocol_invalid"},
       false},
      {"share of 86",
       [](auto& in) { in.initiator_share.pop_back(); },
       {"command_entered", "command_share_invalid"},
       false},
      {"share of 88",
       [](auto& in) { in.initiator_share += "s"; },
       {"command_entered", "command_share_invalid"},
       false},
      {"share with =",
       [](auto& in) { in.initiator_share.back() = '='; },
       {"command_entered", "command_share_invalid"},
       false},
      {"share with +",
       [](auto& in) { in.initiator_share[0] = '+'; },
       {"command_entered", "command_share_invalid"},
       false},
      {"share of 87 '-'", [](auto& in) { in.initiator_share = std::string(87, '-'); },
       kAllStartMarkers, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RelayConfig config = signed_in_with({testing::kClientA});
    // Scripted for the refused cases too, so a check that let bad input through would reach a
    // Relay that answers well, and the case would fail on its markers and its run count.
    script(1, "out {\"expires_at\":\"2030-01-01T00:00:00Z\"}\nexit 0\n");
    StartBrowserPairingInput input = input_for(config);
    c.change(input);
    Result<std::string> answer = error_code("unset");
    EXPECT_EQ(markers_of([&] { answer = start_browser_pairing(app, state, input); }), c.markers);
    EXPECT_EQ(answer.ok(), c.runs) << (answer.ok() ? "" : answer.error_text());
    if (!c.runs) {
      EXPECT_EQ(answer.error_text(), "quellora:pairing_failed");
    }
    EXPECT_EQ(relay_runs().size(), c.runs ? 1u : 0u);
  }
}

TEST_F(StartPairing, TheActionGetsTheTokenInItsEnvironmentOnly) {
  const RelayConfig config = signed_in_with({testing::kClientA});
  script(1, "out {\"expires_at\":\"2030-01-01T00:00:00Z\"}\nexit 0\n");
  Result<std::string> answer = start_browser_pairing(app, state, input_for(config));
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  // Scripts count runs from 1 but the recorded runs are indexed from 0, so run 1 is element 0;
  // at() throws if nothing ran.
  const auto run = relay_runs().at(0);
  EXPECT_EQ(run["argv"].size(), 2u);
  EXPECT_EQ(run["argv"][1], "start-browser-pairing");
  EXPECT_EQ(run["env"]["RELAY_SERVER_URL"], config.server_url);
  EXPECT_EQ(run["env"]["RELAY_DEVICE_TOKEN"], "tok");
  EXPECT_EQ(run["env"]["RELAY_PAIRING_ID"], kPairingId);
  EXPECT_EQ(run["env"]["RELAY_PAIRING_PROTOCOL"], "SPAKE2-P256-SHA256-HKDF-HMAC");
  EXPECT_EQ(run["env"]["RELAY_PAIRING_INITIATOR_SHARE"], kShare);
  EXPECT_EQ(run["env"]["PKG_EXECPATH"], "");
}

// What the Relay prints, and how it ends.
TEST_F(StartPairing, RelayAnswers) {
  struct Case {
    const char* name;
    const char* script;
    const char* expires_at;  // null: refused
    const char* last_marker;
  };
  // After exit code 0 there are two kinds of refusal: a wrong shape, such as a repeated
  // expires_at, ends at start_response_invalid, while a text without an offset gets past that and
  // ends at start_expiry_invalid. Exit code 1 is refused even though a valid object was printed. A
  // time in the past is accepted.
  const Case cases[] = {
      {"blanks around the object",
       "outhex 2020"
       "7b22657870697265735f6174223a22323033302d30312d30315430303a30303a30305a227d"
       "0a\nexit 0\n",
       "2030-01-01T00:00:00Z", "start_completed"},
      {"the object followed by more", "out {\"expires_at\":\"2030-01-01T00:00:00Z\"}x\nexit 0\n",
       nullptr, "start_response_invalid"},
      {"a one-element array", "out [\"2030-01-01T00:00:00Z\"]\nexit 0\n", "2030-01-01T00:00:00Z",
       "start_completed"},
      {"a blank separator and an offset",
       "out {\"expires_at\":\"2030-01-01 00:00:00+02:00\"}\nexit 0\n", "2030-01-01 00:00:00+02:00",
       "start_completed"},
      {"a time already past", "out {\"expires_at\":\"2000-01-01T00:00:00Z\"}\nexit 0\n",
       "2000-01-01T00:00:00Z", "start_completed"},
      {"unknown members, also repeated",
       "out {\"x\":1,\"x\":2,\"expires_at\":\"2030-01-01t00:00:00.5Z\"}\nexit 0\n",
       "2030-01-01t00:00:00.5Z", "start_completed"},
      {"no offset", "out {\"expires_at\":\"2030-01-01T00:00:00\"}\nexit 0\n", nullptr,
       "start_expiry_invalid"},
      {"expires_at twice",
       "out {\"expires_at\":\"2030-01-01T00:00:00Z\",\"expires_at\":\"2030-01-01T00:00:00Z\"}\n"
       "exit 0\n",
       nullptr, "start_response_invalid"},
      {"expires_at not a text", "out {\"expires_at\":1}\nexit 0\n", nullptr,
       "start_response_invalid"},
      {"two-element array", "out [\"2030-01-01T00:00:00Z\",\"x\"]\nexit 0\n", nullptr,
       "start_response_invalid"},
      {"exit code 1", "out {\"expires_at\":\"2030-01-01T00:00:00Z\"}\nexit 1\n", nullptr,
       "start_sidecar_exit_failed"},
      {"killed by a signal", "raise 9\n", nullptr, "start_sidecar_exit_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RelayConfig config = signed_in_with({testing::kClientA});
    script(1, c.script);
    Result<std::string> answer = error_code("unset");
    const auto markers =
        markers_of([&] { answer = start_browser_pairing(app, state, input_for(config)); });
    ASSERT_FALSE(markers.empty());
    EXPECT_EQ(markers.back(), c.last_marker);
    // An accepted time comes back exactly as printed: "2030-01-01 00:00:00+02:00" keeps its blank
    // and its offset rather than being turned into UTC.
    if (c.expires_at != nullptr) {
      ASSERT_TRUE(answer.ok()) << answer.error_text();
      EXPECT_EQ(*answer, c.expires_at);
      EXPECT_EQ(markers, kAllStartMarkers);
    } else {
      EXPECT_EQ(answer.error_text(), "quellora:pairing_failed");
    }
  }
}

TEST_F(StartPairing, NotSignedInFailsWithTheVaultsCode) {
  const RelayConfig config = install_settings({testing::kClientA});
  Result<std::string> answer = error_code("unset");
  const auto markers =
      markers_of([&] { answer = start_browser_pairing(app, state, input_for(config)); });
  EXPECT_EQ(answer.error_text(), "quellora:credential_access_failed");
  EXPECT_EQ(markers, (std::vector<std::string>{"command_entered", "command_input_valid",
                                               "start_entered", "start_vault_failed"}));
  EXPECT_TRUE(relay_runs().empty());
}

TEST_F(StartPairing, NoRelayExecutable) {
  const RelayConfig config = signed_in_with({testing::kClientA});
  // Done after signing in, so the missing executable is the only obstacle: the vault stage passes
  // and the failure comes where the sidecar is needed.
  app.set_relay_executable("");
  Result<std::string> answer = error_code("unset");
  const auto markers =
      markers_of([&] { answer = start_browser_pairing(app, state, input_for(config)); });
  EXPECT_EQ(answer.error_text(), "quellora:pairing_failed");
  EXPECT_EQ(markers.back(), "start_sidecar_missing");
}

TEST_F(StartPairing, CancelWithdrawsOnlyAPairingOfThisInstance) {
  struct Case {
    const char* name;
    std::string pairing_id;
    bool same_origin;
    bool token;
    const char* relay;
    const char* error;  // null: answered with nothing
    bool runs;
  };
  // The first two cases fix the order of the checks: with the same malformed id, another origin is
  // answered with success, and only the stored origin yields an error.
  const Case cases[] = {
      {"another instance, malformed id", "pair_x", false, true, "exit 0\n", nullptr, false},
      {"malformed id", "pair_x", true, true, "exit 0\n", "quellora:browser_access_failed", false},
      {"no device token", kPairingId, true, false, "exit 0\n", "quellora:credential_access_failed",
       false},
      {"the action fails", kPairingId, true, true, "exit 1\n", "quellora:browser_access_failed",
       true},
      {"withdrawn", kPairingId, true, true, "exit 0\n", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RelayConfig config =
        c.token ? signed_in_with({testing::kClientA}) : install_settings({testing::kClientA});
    script(1, c.relay);
    // One added slash is enough to make the origin count as another instance, so the address is
    // not normalised before it is compared.
    const std::string origin = c.same_origin ? config.server_url : config.server_url + "/";
    Status done = error_code("unset");
    // Withdrawing writes no pairing markers, whether it succeeds or fails.
    EXPECT_TRUE(markers_of([&] {
                  done = cancel_browser_pairing(app, state, c.pairing_id, origin);
                }).empty());
    if (c.error == nullptr) {
      EXPECT_TRUE(done.ok()) << done.error_text();
    } else {
      EXPECT_EQ(done.error_text(), c.error);
    }
    const auto runs = relay_runs();
    // Has to be fatal, since runs[0] is read below when a run is expected.
    ASSERT_EQ(runs.size(), c.runs ? 1u : 0u);
    if (c.runs) {
      EXPECT_EQ(runs[0]["argv"][1], "cancel-browser-pairing");
      EXPECT_EQ(runs[0]["env"]["RELAY_PAIRING_ID"], kPairingId);
      EXPECT_EQ(runs[0]["env"]["RELAY_DEVICE_TOKEN"], "tok");
      EXPECT_EQ(runs[0]["env"]["RELAY_SERVER_URL"], config.server_url);
    }
  }
}

}  // namespace
}  // namespace quellora
