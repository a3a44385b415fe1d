/*
 * Checks the command that removes one secret: it deletes the entry from the vault, adjusts the
 * pairing flags, refreshes the tray from the state and then reloads settings and vault for its
 * answer. A vault failure ends it before anything changes, while a failed reload comes after the
 * removal and does not undo it. The caller must already hold the state's async lock, as the
 * command does not take it.
 */
#include "core/state/clear_secret.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "local_state_fixture.h"

namespace quellora::testing {
namespace {

using ClearSecret = LocalStateTest;

struct ClearCase {
  const char* name;
  SecretKind kind;
  bool clients;  // the settings list a paired client (with its content key stored)
  // Device token first, then the content key. The second flag can stay true after the legacy key
  // is cleared, because the paired client's own content key still counts.
  SecretPresence answer;
  bool paired_after;
};

TEST_F(ClearSecret, RemovesOnlyTheNamedEntryAndReloads) {
  const ClearCase cases[] = {
      {"device token", SecretKind::device_token, true, {false, true}, false},
      {"legacy key while clients are paired", SecretKind::e2ee_key, true, {true, true}, true},
      {"legacy key without clients", SecretKind::e2ee_key, false, {true, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case begins with an empty vault, so entries left by the case before cannot satisfy the
    // checks.
    reset_secret_vault_for_testing();
    std::filesystem::remove_all(vault_dir());
    std::filesystem::create_directories(vault_dir());
    const RelayConfig config =
        save_settings(c.clients ? std::vector<std::string>{kClientA} : std::vector<std::string>{});
    store_credentials(config, true, true, true);
    // No reload has run yet, so the settings in memory are brought in line with the file by hand;
    // entry names are built from their device id.
    state->replace_config(config);
    state->set_paired(true);
    state->set_recovery_required(true);
    {
      // A connected Relay with a recognisable pid, so that a stop or reset of the runtime would
      // show below. The block releases the lock before the command runs.
      std::lock_guard<std::mutex> g(state->runtime_mutex);
      state->runtime.phase = RelayPhase::connected;
      state->runtime.pid = 77;
    }
    app.clear_records();

    auto answer = clear_secret(app, *state, c.kind);
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    EXPECT_EQ(answer->secrets, c.answer);
    EXPECT_EQ(state->is_paired(), c.paired_after);
    EXPECT_FALSE(state->is_recovery_required());

    // Only the entry of that kind is gone, checked in the file as a fresh open reads it.
    auto reopened = load_secret_vault(vault_dir());
    ASSERT_TRUE(reopened.ok());
    const std::string token = device_token_name(config.device_id);
    const std::string legacy = instance_secret_name(SecretKind::e2ee_key, config.device_id);
    // Each entry must be present exactly when the other kind was cleared: clearing the device
    // token gives false here and true for the legacy key.
    EXPECT_EQ(vault_contains(**reopened, token), c.kind != SecretKind::device_token);
    EXPECT_EQ(vault_contains(**reopened, legacy), c.kind != SecretKind::e2ee_key);
    if (c.clients) {
      EXPECT_TRUE(vault_contains(**reopened, browser_content_key_name(config.device_id, kClientA)));
    }

    // The Relay keeps running as it was and nothing is published about it.
    {
      std::lock_guard<std::mutex> g(state->runtime_mutex);
      EXPECT_EQ(state->runtime.phase, RelayPhase::connected);
      EXPECT_EQ(state->runtime.pid, 77u);
    }
    EXPECT_TRUE(app.events_named("relay-status").empty());
    const auto refreshes = app.tray_refreshes();
    // The first refresh belongs to the removal, the second is the relabel of the reload that
    // follows.
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_EQ(refreshes[0].kind, TrayRefreshKind::from_state);
    EXPECT_EQ(refreshes[1].kind, TrayRefreshKind::language);
  }
}

TEST_F(ClearSecret, TheLegacyKeyResetsPairingOnlyWithoutClientsEvenWhenTheReloadFails) {
  const struct {
    bool clients;
    bool flags_after;  // paired and recovery-required, as the reload leaves them alone
  } cases[] = {{true, true}, {false, false}};
  // With a client listed, its own content key keeps the pairing valid and the flags stay. Without
  // one, the legacy key was the only key, so both flags are reset.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clients ? "clients listed" : "no clients");
    const RelayConfig config =
        save_settings(c.clients ? std::vector<std::string>{kClientA} : std::vector<std::string>{});
    store_credentials(config, true, true, true);
    state->replace_config(config);
    state->set_paired(true);
    state->set_recovery_required(true);
    // Broken only after the settings were put in memory, so the removal works and just the reload
    // fails. Any flag change must therefore come from the removal.
    write_file(config_file(), "{broken");

    auto answer = clear_secret(app, *state, SecretKind::e2ee_key);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "quellora:settings_invalid");
    EXPECT_EQ(state->is_paired(), c.flags_after);
    EXPECT_EQ(state->is_recovery_required(), c.flags_after);
    // The entry is gone although the command answered an error, so an error here does not mean
    // that nothing happened.
    EXPECT_FALSE(
        vault_contains(*vault(), instance_secret_name(SecretKind::e2ee_key, config.device_id)));
    std::filesystem::remove(config_file());
  }
}

TEST_F(ClearSecret, AVaultFailureChangesNothing) {
  const RelayConfig config = save_settings({kClientA});
  store_credentials(config, true, true, true);
  state->replace_config(config);
  state->set_paired(true);
  state->set_recovery_required(true);
  // Kept to show that a failed removal counts no change and so cannot make a reload that is under
  // way stale.
  const auto generation = state->config_generation.load();
  // A folder with content where the vault writes its temporary file makes every rewrite fail,
  // even for root.
  std::filesystem::create_directories(vault_dir() / (std::string(kVaultFileName) + ".tmp") /
                                      "inside");
  app.clear_records();

  // Both kinds go through the same blocked rewrite, and neither may leave a partial change behind.
  for (SecretKind kind : {SecretKind::device_token, SecretKind::e2ee_key}) {
    auto answer = clear_secret(app, *state, kind);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "quellora:credential_access_failed");
  }
  EXPECT_TRUE(state->is_paired());
  EXPECT_TRUE(state->is_recovery_required());
  EXPECT_EQ(state->config_generation.load(), generation);
  EXPECT_EQ(app.tray_refresh_attempts(), 0u);
  // A rewrite that failed must leave both entries in place, in step with the flags that still say
  // paired.
  auto v = vault();
  EXPECT_TRUE(vault_contains(*v, device_token_name(config.device_id)));
  EXPECT_TRUE(vault_contains(*v, instance_secret_name(SecretKind::e2ee_key, config.device_id)));
}

TEST_F(ClearSecret, AnUnopenedVaultIsACredentialFailure) {
  const RelayConfig config = save_settings({kClientA});
  state->replace_config(config);
  // The command does not open the vault itself: without one opened beforehand it answers an error
  // and leaves the tray alone.
  reset_secret_vault_for_testing();
  auto answer = clear_secret(app, *state, SecretKind::device_token);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:credential_access_failed");
  EXPECT_EQ(app.tray_refresh_attempts(), 0u);
}

TEST_F(ClearSecret, AFailedTrayRefreshIsLoggedAndRetriedButTheCommandSucceeds) {
  const RelayConfig config = save_settings({});
  store_credentials(config, true, false, false);
  state->replace_config(config);
  // Only the refresh from the state fails; the reload's relabel has its own switch and succeeds.
  app.fail_refresh_tray_from_state(error_code("language_failed"));
  auto answer = clear_secret(app, *state, SecretKind::device_token);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(log_messages(), std::vector<std::string>{"quellora:language_failed"});
  // Two tray refreshes and the reload's relabel.
  EXPECT_EQ(app.tray_refresh_attempts(), 3u);
}

TEST_F(ClearSecret, RunsUnderTheAsyncLockItsCallerHolds) {
  const RelayConfig config = save_settings({});
  store_credentials(config, true, false, false);
  state->replace_config(config);
  // The router holds the permit around the body; taking it again would never return.
  std::optional<AsyncLock::Permit> held(state->async_lock().acquire());
  // Atomic because the command's thread sets it while this one polls it.
  std::atomic<bool> finished{false};
  std::thread command([&] {
    (void)clear_secret(app, *state, SecretKind::device_token);
    finished = true;
  });
  // Bounds the wait, so that a command stuck on the lock fails the test instead of hanging it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!finished.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(finished.load());
  // Nobody queued for the lock, which shows that the command never asked for it while the permit
  // was held.
  EXPECT_EQ(state->async_lock().waiting(), 0u);
  held.reset();  // lets a wrongly waiting body finish, so the test ends either way
  command.join();
  // Looked up after the join, when the command can no longer be touching the vault.
  EXPECT_FALSE(vault_contains(*vault(), device_token_name(config.device_id)));
}

}  // namespace
}  // namespace quellora::testing
