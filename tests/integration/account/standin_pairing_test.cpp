// Pairing, listing and revoking clients through the host's commands, with the Relay stand-in
// talking to the loopback test service.
#include <gtest/gtest.h>

#include <random>

#include "account/browser_authorizations.h"
#include "account/browser_pairing_complete.h"
#include "account/browser_pairing_start.h"
#include "account/browser_revoke.h"
#include "core/state/relay_snapshot.h"
#include "relay/ensure_relay.h"
#include "relay/relay_monitor.h"
#include "relay/stop_relay.h"
#include "support/test_service_process.h"
#include "unit/state/local_state_fixture.h"

namespace quellora {
namespace {

using Strings = std::vector<std::string>;

// Adds and removes clients and checks that the host's config, its list command and the test
// service's own state agree on the ids. SetUp registers a random device with the service and uses
// the id it answers in the config and the vault, so that must come first. pair_client then plays
// both sides of a pairing, and run() tells a restarted Relay from one that took the new key while
// running.
std::string url_safe(std::size_t length) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::random_device random;
  std::string text;
  // Taking the value modulo 64 reaches the 64 characters but not the string's closing NUL at index
  // 64.
  for (std::size_t i = 0; i < length; ++i) text.push_back(kChars[random() % 64]);
  return text;
}

// A 32-byte key: the last of 43 characters carries no spare bits.
std::string content_key() {
  // 43 characters of 6 bits make 258 bits, two more than 32 bytes hold. "A" stands for zero in
  // this alphabet, so those two bits are zero; a random last character would set one of them three
  // times in four.
  return url_safe(42) + "A";
}

class StandinPairing : public testing::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    const char* build = std::getenv("QUELLORA_BUILD_DIR");
    app.set_relay_executable(std::filesystem::absolute(
        std::filesystem::path(build != nullptr ? build : "build") / "quellora-core"));
    app.set_blocking_mode(testing::FakeAppHandle::BlockingMode::thread);
    vault();
    // The service knows this computer by its token.
    const std::string token = url_safe(43);
    device_id =
        service.control("/_test/devices", {{"token", token}})["device_id"].get<std::string>();
    // The commands take the server and device from the state, so the record is put there as well
    // as in the file.
    RelayConfig config = save_settings({});
    config.server_url = service.origin();
    config.device_id = device_id;
    ASSERT_TRUE(save_config(folders(), config).ok());
    state->replace_config(config);
    ASSERT_TRUE(store_device_token(device_id, token).ok());
  }
  void TearDown() override {
    // The Relay is stopped first, then its monitors and the blocking threads are waited for, so
    // that none of them still uses app or state when the base fixture takes those down.
    state->relay_stopped.store(true);
    (void)stop_relay_for_exit(*state);
    EXPECT_TRUE(wait_for_relay_monitors_idle(app, std::chrono::seconds(30)));
    app.join_blocking_threads();
    LocalStateTest::TearDown();
  }

  // The window's part of a pairing, with the service playing the client: answers the client id.
  std::string pair_client() {
    const RelayConfig config = state->config_snapshot();
    const std::string pairing_id = "pair_" + url_safe(43);
    // The start must come before the reply below, which names this pairing id to the service.
    Result<std::string> expires =
        start_browser_pairing(app, state,
                              {config.server_url, config.device_id, pairing_id,
                               std::string(kPairingProtocol), url_safe(87)});
    // ASSERT_ macros need a function that returns void, so the helpers that return a value use
    // EXPECT_ and carry on.
    EXPECT_TRUE(expires.ok()) << expires.error_text();
    const std::string client =
        service
            .control("/_test/pairings/" + pairing_id + "/respond",
                     {{"responder_share", "s"}, {"responder_confirm", "c"}})["browser_id"]
            .get<std::string>();
    Result<Bootstrap> done = complete_browser_pairing(
        app, state,
        {config.server_url, config.device_id, content_key(), pairing_id, client, url_safe(43)});
    EXPECT_TRUE(done.ok()) << done.error_text();
    return client;
  }

  // Keeps the order of the answer, which the tests compare too. A failed listing is reported and
  // gives an empty list.
  Strings listed_ids() {
    auto listed = list_browser_authorizations(app, state);
    EXPECT_TRUE(listed.ok()) << listed.error_text();
    Strings ids;
    if (listed.ok()) {
      for (const auto& entry : *listed) ids.push_back(entry.id);
    }
    return ids;
  }

  // Both values are read under one lock, so they belong to the same run.
  std::pair<std::uint64_t, std::optional<std::uint32_t>> run() {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    return {state->runtime.generation, state->runtime.pid};
  }

  // Built before SetUp runs and destroyed after TearDown, so the service outlives the Relay that
  // talks to it.
  testing::TestServiceProcess service;
  std::string device_id;
};

TEST_F(StandinPairing, PairListAndRevokeWhileTheRelayRuns) {
  // The first client starts the Relay.
  const std::string first = pair_client();
  EXPECT_EQ(relay_status_snapshot(*state).phase, RelayPhase::connected);
  const auto first_run = run();
  // Without a pid here, the later check that the pid changed would prove nothing.
  ASSERT_TRUE(first_run.second.has_value());

  // The second reaches the running Relay as a control line, which the stand-in acknowledged.
  const std::string second = pair_client();
  EXPECT_EQ(run(), first_run);  // no restart
  {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    EXPECT_EQ(state->runtime.pending_key_ack.ack_state, true);
  }
  EXPECT_EQ(state->config_snapshot().browser_ids, (Strings{first, second}));
  EXPECT_EQ(listed_ids(), (Strings{first, second}));

  // Revoking one restarts the Relay with the other.
  Result<Bootstrap> revoked = revoke_browser_authorization(app, state, first);
  ASSERT_TRUE(revoked.ok()) << revoked.error_text();
  EXPECT_EQ(revoked->config.browser_ids, Strings{second});
  // A missing pid would also differ from the first one, so the readiness check on the next line is
  // needed to show that a new Relay is up.
  EXPECT_NE(run().second, first_run.second);
  EXPECT_TRUE(poll_relay_ready(*state).ok());
  EXPECT_EQ(listed_ids(), Strings{second});
  const auto service_state = service.control("/_test/state");
  // Counted at the service, so the revocation went beyond the host's own config.
  EXPECT_EQ(service_state["browsers"][device_id].size(), 1u);
}

}  // namespace
}  // namespace quellora
