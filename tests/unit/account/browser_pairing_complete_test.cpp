/*
 * Runs the completion of a browser pairing against real settings and vault files and a scripted
 * Relay, and judges it by the markers it logs, the Relay runs it causes and the state it leaves
 * behind. A success passes through vault, settings file, hand-over of the key to a running Relay
 * and remote confirmation; without a running Relay, one is started after the confirmation instead.
 * The failure tables stop that path at different points and expect the earlier steps to be undone.
 * Run numbers count from 1 in order of start, so a Relay started beforehand takes run 1 and shifts
 * the confirmation to run 2. The last tests pin down the control line and its request ids.
 */
#include "account/browser_pairing_complete.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>

#include "account/browser_key_handover.h"
#include "client_pairing_fixture.h"
#include "relay/relay_child.h"

namespace quellora {
namespace {

using testing::content_key;
using testing::kClientA;
using testing::kNewClient;
using Strings = std::vector<std::string>;

// The markers from accepted input to the confirmed remote step, shared by the paths that get that
// far. Tests compare whole lists, so the order counts as much as the presence of each marker.
const Strings kConfirmed = {"local_complete_input_valid",  "local_complete_vault_written",
                            "local_complete_config_saved", "remote_complete_entered",
                            "remote_complete_completed",   "local_complete_remote_confirmed"};

// Takes the head by value, so appending to it leaves kConfirmed and other shared lists unchanged
// and calls can be nested.
Strings with(Strings head, const Strings& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class CompletePairing : public testing::ClientPairingTest {
 protected:
  // Carries the same values as completion_for, so the test that goes through the named command and
  // those that call the function directly exercise the same pairing.
  nlohmann::json completion_json(const RelayConfig& config) {
    const CompleteBrowserPairingInput in = completion_for(config);
    return {{"server_url", in.server_url}, {"expected_device_id", in.expected_device_id},
            {"e2ee_key", in.e2ee_key},     {"pairing_id", in.pairing_id},
            {"browser_id", in.browser_id}, {"desktop_confirm", in.desktop_confirm}};
  }

  // Settings file, settings in force, paired flag and vault as they were before the call.
  void expect_previous_state(const RelayConfig& config) {
    // The file and the settings in memory are compared separately: an undo that restored just one
    // of them would leave the host and its next start with different clients.
    EXPECT_EQ(load_config(folders()).value(), config);
    EXPECT_EQ(state->config_snapshot(), config);
    EXPECT_TRUE(state->is_paired());
    EXPECT_FALSE(has_content_key(config.device_id, kNewClient));
    EXPECT_TRUE(has_content_key(config.device_id, kClientA));
  }
};

TEST_F(CompletePairing, WithTheRelayRunningTheKeyReachesItWithoutARestart) {
  const RelayConfig config = signed_in_with({kClientA});
  start_relay();
  const RelaySnapshot before = relay_status_snapshot(*state);
  std::uint64_t generation = 0;
  {
    // Read before the pairing, because the request id on the control line must begin with the
    // generation of the Relay that was already running.
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    generation = state->runtime.generation;
  }

  // The answer is assigned inside the lambda, so it starts as an error that no case expects; if
  // the call never assigned it, the checks below would fail.
  Result<nlohmann::json> answer = error_code("unset");
  const Strings markers = markers_of([&] {
    // Going through the command by name adds local_complete_entered in front; direct calls of
    // complete_browser_pairing in the other tests do not log it.
    answer = call_command("complete_browser_pairing", {{"input", completion_json(config)}});
  });
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(markers,
            with(with({"local_complete_entered"}, kConfirmed), {"local_complete_completed"}));
  EXPECT_EQ((*answer)["config"]["browser_ids"], nlohmann::json({kClientA, kNewClient}));
  // The answer says only that the secrets exist, as true, and does not carry their values here.
  EXPECT_EQ((*answer)["secrets"]["device_token"], true);
  EXPECT_EQ((*answer)["secrets"]["e2ee_key"], true);

  // One control line, exactly these bytes, taken by the Relay that kept running.
  const Strings lines = stdin_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  std::smatch id;
  // The raw string needs its own delimiter: the pattern itself contains a parenthesis followed by
  // a quote, which would end a plain raw string early.
  ASSERT_TRUE(std::regex_search(lines[0], id, std::regex(R"re("request_id":"(\d+)-(\d+)")re")));
  EXPECT_EQ(id[1].str(), std::to_string(generation));
  // The counter half of the id is copied from the line itself, since its value is not fixed; all
  // other bytes are compared with independently known values.
  EXPECT_EQ(lines[0], R"({"browser_id":")" + std::string(kNewClient) + R"(","key":")" +
                          content_key(9) + R"(","request_id":")" + id[1].str() + "-" + id[2].str() +
                          R"(","type":"quellora:browser_key"})");
  {
    // The acknowledgement is shared with the code that reads the Relay's output, so it is read
    // under the runtime mutex. A cleared id with ack_state true means the hand-over ended by a
    // positive answer.
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    EXPECT_FALSE(state->runtime.pending_key_ack.request_id.has_value());  // answer taken
    EXPECT_EQ(state->runtime.pending_key_ack.ack_state, true);
  }
  // An unchanged pid shows that the same process took the key; the run list below confirms that no
  // second Relay was started.
  EXPECT_EQ(relay_status_snapshot(*state).pid, before.pid);
  EXPECT_EQ(run_actions(), (Strings{"relay", "complete-browser-pairing"}));
  // The list counts from 0, so index 1 is run 2, the confirmation; index 0 is the Relay itself.
  const auto confirm = relay_runs()[1]["env"];
  EXPECT_EQ(confirm["RELAY_SERVER_URL"], config.server_url);
  EXPECT_EQ(confirm["RELAY_PAIRING_ID"], testing::kPairingId);
  EXPECT_EQ(confirm["RELAY_BROWSER_ID"], kNewClient);
  EXPECT_EQ(confirm["RELAY_DESKTOP_CONFIRM"], testing::kConfirm);
  EXPECT_FALSE(confirm.contains("RELAY_DEVICE_TOKEN"));  // the confirmation carries no token

  EXPECT_EQ(load_config(folders()).value().browser_ids, (Strings{kClientA, kNewClient}));
  EXPECT_EQ(
      read_vault_entry(*vault(), browser_content_key_name(config.device_id, kNewClient)).value(),
      content_key(9));
  EXPECT_TRUE(state->is_paired());
}

TEST_F(CompletePairing, WithoutARunningRelayItIsStartedAfterTheConfirmation) {
  const RelayConfig config = signed_in_with({kClientA});
  // The confirmation is run 1 here and plays the common script, which exits with 0; run 2 is the
  // Relay, which has to report a connection for the pairing to succeed.
  script(2, "out Relay connected to x\n");
  Result<Bootstrap> answer = error_code("unset");
  const Strings markers =
      markers_of([&] { answer = complete_browser_pairing(app, state, completion_for(config)); });
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(markers,
            with(kConfirmed, {"local_complete_relay_restarted", "local_complete_completed"}));
  EXPECT_EQ(run_actions(), (Strings{"complete-browser-pairing", "relay"}));
  // A Relay started after the key was stored gets it through its environment, so no control line
  // may follow.
  EXPECT_TRUE(stdin_lines(2).empty());
  EXPECT_EQ(relay_status_snapshot(*state).phase, RelayPhase::connected);
  // The new client's key went to the Relay with the others.
  EXPECT_NE(relay_runs()[1]["env"]["RELAY_BROWSER_KEYS"].get<std::string>().find(content_key(9)),
            std::string::npos);
}

// Each failing step undoes what came before it.
TEST_F(CompletePairing, UndoByThePointOfFailure) {
  struct Case {
    const char* name;
    bool relay_running;
    // Keyed by run number. With a Relay already running, entry 1 is what that Relay plays after
    // connecting; otherwise it is the script of the confirmation.
    std::map<int, std::string> scripts;
    Strings markers;
    Strings actions;
    std::size_t control_lines;  // on the running Relay's standard input
    bool withdrawn;
  };
  // In the first two rows the key is not acknowledged, so the confirmation never runs. In the
  // third it runs and exits with 1, and no revocation follows. In the last it has succeeded before
  // the started Relay fails to connect, so the undo needs run 3, a revocation at the service.
  const Case cases[] = {
      {"the running Relay never answers",
       true,
       {{1, "keys never\n"}},
       {"local_complete_input_valid", "local_complete_vault_written",
        "local_complete_config_saved"},
       {"relay"},
       2,
       true},
      {"the running Relay refuses the key",
       true,
       {{1, "keys error\n"}},
       {"local_complete_input_valid", "local_complete_vault_written",
        "local_complete_config_saved"},
       {"relay"},
       2,
       true},
      {"the confirmation ends with 1",
       true,
       {{2, "exit 1\n"}},
       {"local_complete_input_valid", "local_complete_vault_written", "local_complete_config_saved",
        "remote_complete_entered", "remote_complete_sidecar_exit_failed",
        "local_complete_remote_failed", "local_complete_remote_rolled_back"},
       {"relay", "complete-browser-pairing"},
       2,
       true},
      {"the started Relay never connects",
       false,
       {{1, "exit 0\n"}, {2, "err Quellora Relay reconnecting: HTTP 401\n"}, {3, "exit 0\n"}},
       with(kConfirmed, {"local_complete_relay_restarted", "local_complete_reconnect_failed"}),
       {"complete-browser-pairing", "relay", "revoke-browser-authorization"},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings, vault entries and recorded runs would otherwise carry over, and the run numbers of
    // the next row would no longer start at 1.
    start_over();
    const RelayConfig config = signed_in_with({kClientA});
    if (c.relay_running) start_relay(c.scripts.count(1) ? c.scripts.at(1) : "");
    for (const auto& [n, text] : c.scripts) {
      // start_relay has already written run 1's script with the connection line in front, so that
      // entry is skipped when the Relay is running.
      if (n > 1 || !c.relay_running) script(n, text);
    }
    Result<Bootstrap> answer = error_code("unset");
    const Strings markers =
        markers_of([&] { answer = complete_browser_pairing(app, state, completion_for(config)); });
    EXPECT_EQ(answer.error_text(), "quellora:pairing_failed");
    EXPECT_EQ(markers, c.markers);
    EXPECT_EQ(run_actions(), c.actions);
    expect_previous_state(config);
    if (c.relay_running) {
      const Strings lines = stdin_lines(1);
      // Asserted rather than expected, because the lines are indexed next. Two lines mean the key
      // was sent and then taken back with a null key for the same client.
      ASSERT_EQ(lines.size(), c.control_lines);
      EXPECT_NE(lines[0].find(std::string(R"("key":")") + content_key(9)), std::string::npos);
      EXPECT_NE(lines[1].find(R"("key":null)"), std::string::npos);
      EXPECT_NE(lines[1].find(kNewClient), std::string::npos);
      // A failed pairing must leave the Relay that was already serving the other clients running.
      EXPECT_TRUE(relay_status_snapshot(*state).pid.has_value());
    } else {
      // The Relay started for this pairing must not outlive it. Index 2 is run 3, the revocation,
      // which must name the new client and not the one paired before.
      EXPECT_FALSE(relay_status_snapshot(*state).pid.has_value());
      EXPECT_EQ(relay_runs()[2]["env"]["RELAY_BROWSER_ID"], kNewClient);
    }
  }
}

// Refused before anything is stored: nothing changes and nothing runs.
TEST_F(CompletePairing, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    // Spoils one thing in an otherwise valid pairing, so the markers and the error can be put down
    // to that change alone. The last row leaves the input as it is and breaks the settings file
    // instead.
    std::function<void(CompleteBrowserPairingInput&)> change;
    Strings markers;
    const char* error;
  };
  // The lengths sit one off the accepted 43: removing a character gives 42, adding one gives 44.
  // The key ending in B keeps its length, so it passes the input check and is turned down only
  // when the vault is written.
  const Case cases[] = {
      {"another origin", [](auto& in) { in.server_url += "/"; }, {}, "quellora:pairing_failed"},
      {"malformed pairing id",
       [](auto& in) { in.pairing_id = "pair_"; },
       {"local_complete_pairing_id_invalid"},
       "quellora:pairing_failed"},
      // The Relay would refuse this id at every later start.
      {"client id in upper case",
       [](auto& in) { in.browser_id = "web_AAAABBBBCCCCDDDDEEEEFFFF00001111"; },
       {"local_complete_browser_id_invalid"},
       "quellora:pairing_failed"},
      {"content key of 42",
       [](auto& in) { in.e2ee_key.pop_back(); },
       {"local_complete_content_key_invalid"},
       "quellora:pairing_failed"},
      {"confirmation of 44",
       [](auto& in) { in.desktop_confirm += "c"; },
       {"local_complete_confirm_invalid"},
       "quellora:pairing_failed"},
      {"client already paired",
       [](auto& in) { in.browser_id = kClientA; },
       {"local_complete_input_valid", "local_complete_duplicate_browser"},
       "quellora:pairing_failed"},
      {"key the vault refuses",
       [](auto& in) { in.e2ee_key.back() = 'B'; },
       {"local_complete_input_valid", "local_complete_vault_write_failed"},
       "quellora:credential_access_failed"},
      {"settings cannot be saved",
       [this](auto&) { break_settings_file(); },
       {"local_complete_input_valid", "local_complete_vault_written",
        "local_complete_config_save_failed"},
       "quellora:settings_save_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RelayConfig config = signed_in_with({kClientA});
    CompleteBrowserPairingInput input = completion_for(config);
    c.change(input);
    Result<Bootstrap> answer = error_code("unset");
    EXPECT_EQ(markers_of([&] { answer = complete_browser_pairing(app, state, input); }), c.markers);
    EXPECT_EQ(answer.error_text(), c.error);
    EXPECT_TRUE(relay_runs().empty());
    // Only the settings in memory are compared, because the last row has replaced the settings
    // file with a folder.
    EXPECT_EQ(state->config_snapshot(), config);
    // The already paired client is exempt, since its key must stay. In the last row the new key
    // had been written before the save failed, so its absence shows that the vault write was
    // undone.
    EXPECT_FALSE(has_content_key(config.device_id, input.browser_id) &&
                 input.browser_id != kClientA);
    EXPECT_TRUE(has_content_key(config.device_id, kClientA));
  }
}

// RELAY_BROWSER_KEYS takes 111 bytes per client of this size, and Linux passes at most
// 128 KiB in one environment string: 1,180 clients fit, one more is refused before anything
// is stored. Only a few of the clients have their key in the vault; the others count as long.
TEST_F(CompletePairing, AClientPastTheEnvironmentLimitIsRefusedBeforeAnythingIsStored) {
  struct Case {
    // Clients before the call; the new one comes on top. 1179 + 1 = 1180 clients take 1180 * 111 =
    // 130,980 bytes, below 131,072, while 1180 + 1 = 1181 take 131,091 and no longer fit.
    std::size_t paired;
    bool refused;
  };
  for (const Case c : {Case{1179, false}, Case{1180, true}}) {
    SCOPED_TRACE(c.paired);
    start_over();
    std::vector<std::string> clients;
    for (std::size_t i = 0; i < c.paired; ++i) {
      // Four characters of prefix, 32 hex digits and the terminator need 37 bytes. The zero
      // padding gives each id the length of a real one, on which the byte count depends.
      char id[40];
      std::snprintf(id, sizeof id, "web_%032zx", i);
      clients.emplace_back(id);
    }
    const RelayConfig config = signed_in_with({clients.begin(), clients.begin() + 3});
    // Has to follow the sign-in, so that the long list is the one in force when the limit is
    // checked.
    const RelayConfig many = install_settings(clients);
    const CompleteBrowserPairingInput input = completion_for(many);
    Result<Bootstrap> answer = error_code("unset");
    const Strings markers =
        markers_of([&] { answer = complete_browser_pairing(app, state, input); });
    // No Relay is scripted to connect here, so the accepted row's final answer is not checked;
    // reaching the vault write already shows that the limit let it through.
    const bool stored =
        std::find(markers.begin(), markers.end(), "local_complete_vault_written") != markers.end();
    EXPECT_EQ(stored, !c.refused);
    if (c.refused) {
      EXPECT_EQ(answer.error_text(), "quellora:browser_limit_reached");
      EXPECT_FALSE(has_content_key(config.device_id, kNewClient));
      EXPECT_EQ(load_config(folders()).value(), many);
      EXPECT_EQ(state->config_snapshot(), many);
    }
  }
}

// Request ids: the run's generation and a counter that also counts a hand-over that failed
// after its id was formed.
TEST_F(CompletePairing, EachHandOverTakesTheNextRequestId) {
  signed_in_with({kClientA});
  start_relay();
  ASSERT_TRUE(send_browser_key_to_relay(app, state, kNewClient, content_key(9)).ok());
  std::shared_ptr<RelayChild> child;
  {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    // Takes the handle away but leaves the rest of the runtime record, so the next hand-over fails
    // after it has used up an id. The local pointer keeps the handle for putting back.
    child = std::move(state->runtime.child);
    state->runtime.child.reset();
  }
  EXPECT_EQ(send_browser_key_to_relay(app, state, kNewClient, std::nullopt).error_text(),
            "quellora:pairing_failed");
  {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    // Needed for the third hand-over and for the teardown, which forgets the pid when no child is
    // recorded and could then not stop this Relay.
    state->runtime.child = std::move(child);
  }
  ASSERT_TRUE(send_browser_key_to_relay(app, state, kNewClient, std::nullopt).ok());
  const Strings lines = stdin_lines(1);
  // The failed hand-over wrote nothing, so three calls leave two lines.
  ASSERT_EQ(lines.size(), 2u);
  const std::regex id(R"re("request_id":"(\d+)-(\d+)")re");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_search(lines[0], first, id));
  ASSERT_TRUE(std::regex_search(lines[1], second, id));
  EXPECT_EQ(first[1].str(), second[1].str());
  // If the first id ends in 1, the failed call used 2 and the last line carries 3, hence a
  // difference of two.
  EXPECT_EQ(std::stoull(second[2].str()), std::stoull(first[2].str()) + 2);
}

}  // namespace
}  // namespace quellora

namespace quellora {
namespace {

TEST(BrowserKeyLine, IsOneCompactObjectInNameOrder) {
  const std::string client = "web_" + std::string(32, '0');
  // Without a key the member is still present, as an unquoted null, which is how a key is
  // withdrawn. The closing newline belongs to the line, as it separates one control message from
  // the next.
  EXPECT_EQ(browser_key_line(client, std::nullopt, "7-2"),
            R"({"browser_id":")" + client +
                R"(","key":null,"request_id":"7-2","type":"quellora:browser_key"})" + "\n");
  EXPECT_EQ(browser_key_line(client, std::string(43, 'k'), "7-3"),
            R"({"browser_id":")" + client + R"(","key":")" + std::string(43, 'k') +
                R"(","request_id":"7-3","type":"quellora:browser_key"})" + "\n");
}

}  // namespace
}  // namespace quellora
