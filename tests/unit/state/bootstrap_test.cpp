/*
 * Checks the bootstrap answer: its exact JSON text, the platform details in it, and the two calls
 * that build one. A reload reads the settings file and the vault, while a snapshot takes the
 * settings in memory and two secret flags given by its caller. Both install the paired and
 * recovery flags in the shared state and refresh the tray, so the tests compare the answer, the
 * state and the refreshes the fake application recorded. A generation counter settles races: a
 * reload installs what it read only if no newer change was counted meanwhile. Failures to read
 * stop a reload, whereas tray and login item failures are only logged.
 */
#include "core/state/bootstrap.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/state/push_log.h"
#include "local_state_fixture.h"

namespace quellora::testing {
namespace {

TEST(BootstrapJson, MembersAreWrittenInTheirFixedOrderWithoutWhiteSpace) {
  Bootstrap b;
  b.config.server_url = "https://relay.example";
  b.config.device_id = "dev_x";
  b.config.account_email = "me@example.com";
  b.config.adapter = AgentAdapter::claude;
  b.config.default_provider = AgentProvider::mcode;
  b.config.workspace = "/w";
  b.config.codex_bin = "/c";
  // An empty path is written as "", unlike an unset optional, which is written as null.
  b.config.kimi_bin = "";
  b.config.claude_bin = "/cl";
  b.config.state_path = "/s.json";
  b.config.browser_ids = {kClientA};
  b.config.start_relay_on_launch = true;
  b.config.ui_language = "zh-CN";
  // The two flags differ so that swapped members would show: the first is written as device_token,
  // the second as e2ee_key.
  b.secrets = {true, false};
  // The pid, start time and last error stay unset here, so the expected text also covers their
  // null form.
  b.relay.phase = RelayPhase::starting;
  b.relay.logs.push_back({"2026-12-16T10:00:00+00:00", LogLevel::info, "quellora:relay_starting"});
  b.launch_at_login = true;
  b.version = "1.2.3";
  b.platform = {"linux", "aarch64", "linux-aarch64", "12"};
  // The text is compared as a whole, not parsed, because a parsed comparison would miss a changed
  // member order or added white space.
  EXPECT_EQ(
      bootstrap_json(b),
      std::string(R"({"config":{"server_url":"https://relay.example","device_id":"dev_x",)") +
          R"("account_email":"me@example.com","adapter":"claude","default_provider":"mcode",)"
          R"("workspace":"/w","codex_bin":"/c","kimi_bin":"","claude_bin":"/cl",)"
          R"("state_path":"/s.json","browser_ids":[")" +
          kClientA +
          R"("],"start_relay_on_launch":true,"ui_language":"zh-CN"},)"
          R"("secrets":{"device_token":true,"e2ee_key":false},)"
          R"("relay":{"online_browser_ids":[],"browser_presence_observed_at":null,)"
          R"("phase":"starting","pid":null,"started_at":null,"last_error":null,"logs":[)"
          R"({"at":"2026-12-16T10:00:00+00:00","level":"info","message":"quellora:relay_starting"}],)"
          R"("file_access_limited":false},)"
          R"("launch_at_login":true,"version":"1.2.3",)"
          R"("platform":{"os":"linux","arch":"aarch64","update_target":"linux-aarch64",)"
          R"("os_version":"12"}})");

  // Unset optionals keep their place as null members instead of being left out. The fragments
  // include neighbours or closing braces to pin that place: ui_language ends the config object,
  // and os_version ends both the platform and the whole answer.
  b.config.account_email.reset();
  b.config.ui_language.reset();
  b.config.adapter = AgentAdapter::multi;
  b.platform.os_version.reset();
  const std::string text = bootstrap_json(b);
  EXPECT_NE(text.find(R"("account_email":null,"adapter":"multi")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("ui_language":null})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("os_version":null}})"), std::string::npos) << text;
}

TEST(PlatformInfo, DescribesThisLinuxBuild) {
  const PlatformInfo info = platform_descriptor();
  EXPECT_EQ(info.os, "linux");
  // The update target is tied to the reported architecture, so this holds on any processor; the
  // exact name is checked only for the two below.
  EXPECT_EQ(info.update_target, "linux-" + info.arch);
#if defined(__x86_64__)
  EXPECT_EQ(info.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(info.arch, "aarch64");
#endif
}

// Double or single quotes and a trailing carriage return are stripped from the value, and an empty
// value counts as none. The key must start its line, so neither "#VERSION_ID=1" nor
// "XVERSION_ID=2" yields a version.
TEST(PlatformInfo, VersionIdIsReadFromOsRelease) {
  const struct {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12"},
      {"VERSION_ID=24.04\n", "24.04"},
      {"VERSION_ID='3.19.1'\r\n", "3.19.1"},
      {"NAME=Arch Linux\nBUILD_ID=rolling\n", std::nullopt},
      {"VERSION_ID=\"\"\n", std::nullopt},
      {"#VERSION_ID=1\nXVERSION_ID=2\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_version_id(c.text), c.expected) << c.text;
}

using Reload = LocalStateTest;

// Paired needs both secrets: either one alone gives false. A saved "ar" gives language 4, and
// without a saved language the system's is taken, 5 in this set-up.
TEST_F(Reload, InstallsWhatItReadAndAnswersIt) {
  const struct {
    const char* name;
    bool token, content_key;
    std::optional<std::string> language;
    bool paired;
    UiLanguage expected_language;
  } cases[] = {
      {"both secrets, saved language", true, true, "ar", true, 4},
      {"token only, system language", true, false, std::nullopt, false, 5},
      {"content key only, system language", false, true, std::nullopt, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The opened vault is dropped along with its folder, so no secret of the previous case can
    // count towards this one.
    reset_secret_vault_for_testing();
    std::filesystem::remove_all(vault_dir());
    std::filesystem::create_directories(vault_dir());
    const RelayConfig saved = save_settings({kClientA}, c.language);
    store_credentials(saved, c.token, c.content_key, false);
    // Both flags start as the opposite of what is expected, so the checks below pass only if the
    // reload really wrote them.
    state->set_recovery_required(true);
    state->set_paired(!c.paired);
    // Cleared last, so that the single refresh expected below can only come from this reload.
    app.clear_records();

    auto answer = reload_local_state(app, *state);
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    EXPECT_EQ(answer->config, saved);
    EXPECT_EQ(answer->secrets, (SecretPresence{c.token, c.content_key}));
    EXPECT_EQ(answer->version, "9.8.7");
    EXPECT_EQ(state->config_snapshot(), saved);
    EXPECT_EQ(state->is_paired(), c.paired);
    EXPECT_FALSE(state->is_recovery_required());
    EXPECT_EQ(state->current_ui_language(), c.expected_language);
    const auto refreshes = app.tray_refreshes();
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].kind, TrayRefreshKind::language);
    EXPECT_EQ(refreshes[0].language, c.expected_language);
  }
}

// Every install relabels the menus, also when nothing the reload read changed: only a relabel
// mends a tray that an earlier refresh left half done.
TEST_F(Reload, EveryInstallRelabelsTheMenusInTheLanguageInForce) {
  const RelayConfig saved = save_settings({kClientA}, "es");
  store_credentials(saved, true, true, false);
  const UiLanguage es = 3, ar = 4;
  // The steps build on each other and must stay in this order: the file and the state carry over,
  // so the "ar" saved in the fourth step is still in force in the fifth and sixth.
  const struct {
    const char* name;
    std::function<void()> before;
    std::optional<Error> relabel_error;
    // Counts the retry too: a relabel that fails gives 2, one that succeeds gives 1.
    std::size_t relabels;  // attempts
    UiLanguage language;   // in force afterwards
  } steps[] = {
      {"the first reload", [] {}, std::nullopt, 1, es},
      {"nothing changed", [] {}, std::nullopt, 1, es},
      {"nothing changed again", [] {}, std::nullopt, 1, es},
      {"the file's language changed", [&] { save_settings({kClientA}, "ar"); }, std::nullopt, 1,
       ar},
      {"a failed relabel", [] {}, error_code("language_failed"), 2, ar},
      {"nothing changed after a failure", [] {}, std::nullopt, 1, ar},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    // Set anew in every step, since an empty value also takes back the failure of the step before.
    app.fail_apply_ui_language(step.relabel_error);
    app.clear_records();
    auto answer = reload_local_state(app, *state);
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    EXPECT_EQ(app.tray_refresh_attempts(), step.relabels);
    // This loop would pass on an empty list, so the attempt count above is what proves that a
    // relabel happened.
    for (const auto& refresh : app.tray_refreshes()) {
      EXPECT_EQ(refresh.kind, TrayRefreshKind::language);
      EXPECT_EQ(refresh.language, step.language);
    }
    EXPECT_TRUE(state->is_paired());
    EXPECT_EQ(state->current_ui_language(), step.language);
  }
}

// The window's reload answers before the menus are relabelled: the relabel is a blocking-pool
// task, and reloads made while it waits or runs fold into one more relabel.
TEST_F(Reload, RelabellingLaterAnswersFirstAndFoldsTheRelabelsOfABurst) {
  save_settings({kClientA}, "ar");
  // Queued tasks wait until the test runs them, which makes the moment between the answer and the
  // relabel visible without a second thread.
  app.set_blocking_mode(FakeTaskHandOver::BlockingMode::queue);
  const auto reload_later = [&] { return reload_local_state_relabelling_later(app, app, state); };

  for (int i = 0; i < 3; ++i) {
    auto answer = reload_later();
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    EXPECT_EQ(state->current_ui_language(), 4u);  // installed before the answer
  }
  EXPECT_EQ(app.tray_refresh_attempts(), 0u);
  // Three reloads share one task; only the first handed one over.
  EXPECT_EQ(app.pending_blocking_count(), 1u);
  EXPECT_EQ(app.run_pending_blocking(), 1u);
  // The first relabel, then one for the two reloads that came while it was pending.
  EXPECT_EQ(app.tray_refresh_attempts(), 2u);
  for (const auto& refresh : app.tray_refreshes()) EXPECT_EQ(refresh.language, 4u);

  // Once the task has ended, the next reload hands a new one over; its failure is logged and
  // retried once, as in place.
  app.clear_records();
  // This failure is met when the queued task runs, after the reload has already answered, so it
  // can reach only the log and not the caller.
  app.fail_apply_ui_language(error_code("language_failed"));
  ASSERT_TRUE(reload_later().ok());
  EXPECT_EQ(app.tray_refresh_attempts(), 0u);
  EXPECT_EQ(app.run_pending_blocking(), 1u);
  EXPECT_EQ(app.tray_refresh_attempts(), 2u);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"quellora:language_failed"});

  // A reload that a newer install overtook installs nothing and hands nothing over.
  app.clear_records();
  // The hook runs between the reading and the install. Counting a generation there makes the
  // reload's own number stale, yet the call still answers successfully.
  ASSERT_TRUE(reload_local_state_relabelling_later(app, app, state, [&] {
                state->next_config_generation();
              }).ok());
  EXPECT_EQ(app.pending_blocking_count(), 0u);
}

TEST_F(Reload, ANewerChangeMadeWhileItReadsStays) {
  const RelayConfig on_disk = save_settings({kClientA}, "es");
  store_credentials(on_disk, true, true, false);
  // Differs from the file in clients and workspace, so the checks can tell which of the two
  // settings ended up in the state.
  RelayConfig newer = on_disk;
  newer.browser_ids = {kClientB};
  newer.workspace = "/elsewhere";

  auto answer = reload_local_state(app, *state, [&] {
    // What any installer does: count, then install under the menu-refresh lock.
    state->next_config_generation();
    auto menu = state->lock_menu_refresh();
    state->replace_config(newer);
    state->set_paired(false);
    state->set_recovery_required(true);
    // The file's "es" would give 3, so a 9 afterwards shows that the reload left the language
    // alone.
    state->store_ui_language(9);
  });
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  // The reload still answers what it read...
  EXPECT_EQ(answer->config, on_disk);
  EXPECT_EQ(answer->secrets, (SecretPresence{true, true}));
  // ...but installs none of it, and relabels nothing.
  EXPECT_EQ(state->config_snapshot(), newer);
  EXPECT_FALSE(state->is_paired());
  EXPECT_TRUE(state->is_recovery_required());
  EXPECT_EQ(state->current_ui_language(), 9u);
  EXPECT_EQ(app.tray_refresh_attempts(), 0u);
}

// The first attempt and one retry make two, but only one log entry is written. The reload itself
// still succeeds, because the settings were installed whatever the menus show.
TEST_F(Reload, AFailedRelabelIsLoggedOnceAndRetriedOnce) {
  save_settings({});
  app.fail_apply_ui_language(error_code("language_failed"));
  auto answer = reload_local_state(app, *state);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(app.tray_refresh_attempts(), 2u);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"quellora:language_failed"});
}

// Runs `on_relabel` inside every relabel, where a competing install can land.
class RelabelHookApp : public FakeAppHandle {
 public:
  // Hands on to the fake after the hook, so attempts are still counted and the failure set by the
  // test still applies.
  Status apply_ui_language(AppState& state, UiLanguage language) override {
    if (on_relabel) on_relabel();
    return FakeAppHandle::apply_ui_language(state, language);
  }
  // When empty, the relabel behaves as in the plain fake.
  std::function<void()> on_relabel;
};

TEST_F(Reload, AFailedRelabelOvertakenByANewerInstallIsNeitherLoggedNorRetried) {
  save_settings({});
  // Replaces the fixture's application in this test, so it needs the data folder and the shared
  // state given to it by hand.
  RelabelHookApp racing;
  racing.set_app_data_dir(tmp / "data" / "app.quellora.desktop");
  racing.set_app_state(state);
  racing.fail_apply_ui_language(error_code("language_failed"));
  // The newer installer counts before it waits for the menu-refresh lock the reload holds.
  racing.on_relabel = [&] { state->next_config_generation(); };
  auto answer = reload_local_state(racing, *state);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  // The same failure without a competitor gives two attempts and a log entry, as in the test
  // before. Here the retry is dropped because the settings it would show are no longer the newest.
  EXPECT_EQ(racing.tray_refresh_attempts(), 1u);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(Reload, UnreadableFilesAnswerTheirErrorAndInstallNothing) {
  const struct {
    const char* name;
    // Not a real path but a mark: "config" picks the settings file below, anything else the vault
    // file.
    std::filesystem::path file;
    const char* bytes;
    const char* error;
  } cases[] = {
      {"settings file", "config", "{not json", "quellora:settings_invalid"},
      {"vault file", "vault", "garbage", "quellora:credential_access_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again in each round, so that in the vault case the settings are readable and only
    // the vault can fail.
    save_settings({kClientA});
    // Without an opened vault the reload has to read the file, and so meets the damaged bytes.
    reset_secret_vault_for_testing();
    // An install would clear the recovery flag, so finding both flags still set shows that nothing
    // was installed.
    state->set_paired(true);
    state->set_recovery_required(true);
    const RelayConfig before = state->config_snapshot();
    app.clear_records();
    const auto target = c.file == "config" ? config_file() : vault_dir() / kVaultFileName;
    write_file(target, c.bytes);

    auto answer = reload_local_state(app, *state);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), c.error);
    EXPECT_EQ(state->config_snapshot(), before);
    EXPECT_TRUE(state->is_paired());
    EXPECT_TRUE(state->is_recovery_required());
    EXPECT_EQ(app.tray_refresh_attempts(), 0u);
    // Takes the damaged file away so that it cannot disturb the next round.
    std::filesystem::remove(target);
  }
}

TEST_F(Reload, AMissingSettingsFileGivesTheSavedDefaults) {
  ASSERT_FALSE(std::filesystem::exists(config_file()));
  auto answer = reload_local_state(app, *state);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  ASSERT_TRUE(std::filesystem::exists(config_file()));
  // The answer is compared with a second read of the file, which proves that the defaults it gave
  // are the ones it saved.
  auto reread = load_config(folders());
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(answer->config, *reread);
  EXPECT_EQ(state->config_snapshot(), *reread);
  EXPECT_EQ(answer->secrets, (SecretPresence{false, false}));
}

TEST_F(Reload, AFailedLoginItemQueryReadsFalseAndIsInThatAnswersLog) {
  save_settings({});
  app.set_autostart_enabled(true);
  auto answer = reload_local_state(app, *state);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->launch_at_login);

  // The login item is still set to enabled, so the false below comes from the failed query alone.
  app.fail_autostart_query(error_code("autostart_failed"));
  answer = reload_local_state(app, *state);
  ASSERT_TRUE(answer.ok());
  EXPECT_FALSE(answer->launch_at_login);
  ASSERT_FALSE(answer->relay.logs.empty());
  // The entry is in the very answer whose query failed, so the query has to run before the logs
  // are copied into that answer.
  EXPECT_EQ(answer->relay.logs.back().message, "quellora:autostart_failed");
  EXPECT_EQ(answer->relay.logs.back().level, LogLevel::error);
}

using StateSnapshot = LocalStateTest;

// The secret flags are taken from the caller: no credentials are stored here, yet the answer
// repeats the flags as given.
TEST_F(StateSnapshot, InstallsThePairedFlagFromBothSecretsAndRefreshesTheTray) {
  const struct {
    bool token, key, paired;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    state->set_paired(!c.paired);
    state->set_recovery_required(true);
    const auto generation = state->config_generation.load();
    app.clear_records();
    const Bootstrap b = state_snapshot(app, *state, c.token, c.key);
    EXPECT_EQ(state->is_paired(), c.paired);
    EXPECT_FALSE(state->is_recovery_required());
    // The snapshot counts as an install of its own, which makes a reload that began earlier stale.
    EXPECT_EQ(state->config_generation.load(), generation + 1);
    EXPECT_EQ(b.secrets, (SecretPresence{c.token, c.key}));
    EXPECT_EQ(b.config, state->config_snapshot());
    ASSERT_EQ(app.tray_refreshes().size(), 1u);
    // Refreshes from the state, where a reload relabels by language.
    EXPECT_EQ(app.tray_refreshes()[0].kind, TrayRefreshKind::from_state);
  }
}

TEST_F(StateSnapshot, FailuresOfTrayAndLoginItemNeverFailIt) {
  app.fail_refresh_tray_from_state(error_code("language_failed"));
  app.fail_autostart_query(Error{"no login item service"});
  const Bootstrap b = state_snapshot(app, *state, true, true);
  // One failed refresh and its retry; the failure is logged once, ahead of the login item's.
  EXPECT_EQ(app.tray_refresh_attempts(), 2u);
  EXPECT_FALSE(b.launch_at_login);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"quellora:language_failed", "quellora:autostart_failed"}));
  // Both failures are also in the returned logs, so the copy is taken after the tray refresh and
  // the login item query.
  ASSERT_EQ(b.relay.logs.size(), 2u);
}

}  // namespace
}  // namespace quellora::testing
