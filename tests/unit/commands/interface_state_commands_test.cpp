// The language, update-flag and login-item commands against real settings files, a fake tray
// and a real autostart folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "commands/command_bodies.h"
#include "core/language.h"
#include "core/settings/relay_config_json.h"
#include "core/settings/settings_file.h"
#include "core/state/bootstrap.h"
#include "core/vault/device_credentials.h"
#include "core/vault/secret_vault.h"
#include "platform/autostart.h"
#include "relay/publish_relay_state.h"
#include "shell/tray/menu_texts.h"
#include "support/file_util.h"
#include "support/temp_dir.h"
#include "unit/core/scoped_env.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TrayTestApp;

constexpr UiLanguage kFrench = 5;

// A private HOME in test mode with a valid stored record, the state built from it and a
// fake tray built for that language.
class LanguageCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "home");
    env.set("HOME", (tmp / "home").string());
    env.set("TAMBRIX_TEST_MODE", "1");
    env.set("TAMBRIX_CONFIG_PATH", config_file().string());
    env.set("TAMBRIX_SECRET_VAULT_DIR", (tmp / "vault").string());
    reset_secret_vault_for_testing();
  }
  void TearDown() override { reset_secret_vault_for_testing(); }

  // Stores a valid record with `language` and builds the state and the tray from it.
  void start(std::optional<std::string> language) {
    auto config = load_config(system_settings_folders());  // saves a fresh record
    ASSERT_TRUE(config.ok()) << config.error_text();
    config->ui_language = language;
    ASSERT_TRUE(save_config(system_settings_folders(), *config).ok());
    state = std::make_shared<AppState>(*config, effective_ui_language(language));
    app = std::make_unique<TrayTestApp>(state);
    app->set_app_data_dir(tmp / "data");
    TrayWindowStageOptions options;
    testing::TrayWindowStageOptionsForTest(options);
    start_tray_and_window(*app, state, options);
    ASSERT_NE(app->tray.icon(), nullptr);
  }

  fs::path config_file() const { return tmp / "settings" / "config.json"; }
  std::optional<std::string> stored_language() const {
    auto record = read_relay_config_text(read_file(config_file()));
    EXPECT_TRUE(record.ok());
    return record.ok() ? record->ui_language : std::nullopt;
  }
  std::string quit_text() { return app->tray.item("quit")->text(); }
  CommandResult set(const std::string& code) { return set_ui_language_command(*app, state, code); }

  TempDir tmp;
  ScopedEnv env;
  std::shared_ptr<AppState> state;
  std::unique_ptr<TrayTestApp> app;
};

TEST_F(LanguageCommand, EachExactCodeIsStoredInstalledAndShownInTheMenus) {
  start(std::nullopt);
  for (UiLanguage index = 0; index < kUiLanguageCount; ++index) {
    // Away from the language first, so every code is a real change.
    const std::string code(kUiLanguageCodes[index]);
    SCOPED_TRACE(code);
    ASSERT_TRUE(set(index == 0 ? "fr" : "en").ok());
    const CommandResult answer = set(code);
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    EXPECT_EQ(answer.value(), "null");
    EXPECT_EQ(state->current_ui_language(), index);
    EXPECT_EQ(state->config_snapshot().ui_language, code);
    EXPECT_EQ(stored_language(), code);
  }
  ASSERT_TRUE(set("fr").ok());
  EXPECT_EQ(quit_text(), "Quitter Quellora");
}

TEST_F(LanguageCommand, AnythingButAnExactCodeChangesNothing) {
  start(std::string("en"));
  const std::string before = read_file(config_file());
  const int relabels = app->tray_refresh_calls.load();
  for (const char* code : {"zh-cn", "ZH-CN", "EN", "fr ", " fr", "zh", "zh_CN", "de", ""}) {
    SCOPED_TRACE(code);
    const CommandResult answer = set(code);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "quellora:language_failed");
  }
  EXPECT_EQ(read_file(config_file()), before);
  EXPECT_EQ(state->current_ui_language(), kUiLanguageEnglish);
  EXPECT_EQ(state->config_snapshot().ui_language, "en");
  EXPECT_EQ(app->tray_refresh_calls.load(), relabels);
  EXPECT_EQ(quit_text(), "Quit Quellora");
}

TEST_F(LanguageCommand, TheLanguageInForceOnlyRelabelsAndLeavesTheFileAlone) {
  start(std::string("fr"));
  // An old time stamp, so a rewrite could not hide behind the clock's resolution.
  struct utimbuf old_times {
    1000000000, 1000000000
  };
  ASSERT_EQ(::utime(config_file().c_str(), &old_times), 0);
  const std::string before = read_file(config_file());
  ASSERT_TRUE(app->tray.item("quit")->set_text("sentinel").ok());

  ASSERT_TRUE(set("fr").ok());
  EXPECT_EQ(quit_text(), "Quitter Quellora");
  EXPECT_EQ(read_file(config_file()), before);
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST_F(LanguageCommand, AFailedSaveAnswersLanguageFailedWithTheMenusBackInTheOldLanguage) {
  start(std::string("en"));
  const std::string before = read_file(config_file());
  // A folder where the save writes its temporary file: every save fails.
  fs::create_directories(tmp / "settings" / "config.json.tmp" / "blocker");

  const CommandResult answer = set("fr");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:language_failed");
  EXPECT_EQ(quit_text(), "Quit Quellora");
  EXPECT_EQ(state->current_ui_language(), kUiLanguageEnglish);
  EXPECT_EQ(state->config_snapshot().ui_language, "en");
  EXPECT_EQ(read_file(config_file()), before);
}

TEST_F(LanguageCommand, AFailedRelabelPutsTheOldLanguageBackAndSavesNothing) {
  start(std::string("en"));
  const std::string before = read_file(config_file());
  app->tray.failing_change.insert("quit");
  const CommandResult answer = set("fr");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:language_failed");
  EXPECT_EQ(state->current_ui_language(), kUiLanguageEnglish);
  EXPECT_EQ(read_file(config_file()), before);
}

TEST_F(LanguageCommand, AReloadThatReadTheFilesBeforeTheChangeDoesNotInstallThem) {
  start(std::string("en"));
  bool changed = false;
  auto reloaded = reload_local_state(*app, *state, [&] { changed = set("fr").ok(); });
  ASSERT_TRUE(reloaded.ok()) << reloaded.error_text();
  ASSERT_TRUE(changed);
  EXPECT_EQ(reloaded->config.ui_language, "en");  // what it read, answered but not installed
  EXPECT_EQ(state->current_ui_language(), kFrench);
  EXPECT_EQ(state->config_snapshot().ui_language, "fr");
  EXPECT_EQ(quit_text(), "Quitter Quellora");
}

TEST_F(LanguageCommand, AReloadAfterALanguageChangeRelabelsTheMenusAgain) {
  start(std::string("en"));
  ASSERT_TRUE(reload_local_state(*app, *state).ok());
  ASSERT_TRUE(set("fr").ok());
  ASSERT_TRUE(set("en").ok());
  // What a change that failed half-way may leave behind.
  ASSERT_TRUE(app->tray.item("quit")->set_text("sentinel").ok());
  ASSERT_TRUE(reload_local_state(*app, *state).ok());
  EXPECT_EQ(quit_text(), "Quit Quellora");
}

// ---- the record the window asks for ----

using BootstrapCommand = LanguageCommand;

// A Relay status the tray could not show (an item refused the change, as a busy desktop may)
// leaves the menus stale; the window's next reload shows them again, although nothing it read
// changed.
TEST_F(BootstrapCommand, AStaleTrayIsMendedByTheNextReload) {
  start(std::string("en"));
  constexpr const char* kClient = "web_0123456789abcdef0123456789abcdef";
  RelayConfig record = state->config_snapshot();
  record.browser_ids = {kClient};
  ASSERT_TRUE(save_config(system_settings_folders(), record).ok());
  ASSERT_TRUE(open_secret_vault(app->app_data_dir()).ok());
  ASSERT_TRUE(store_device_token(record.device_id, "tok").ok());
  ASSERT_TRUE(store_browser_content_key(record.device_id, kClient,
                                        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
                  .ok());
  ASSERT_TRUE(get_bootstrap_command(*app, state).ok());
  ASSERT_TRUE(state->is_paired());
  const auto status_text = [&] { return app->tray.item("relay_status")->text(); };
  ASSERT_EQ(status_text(), relay_status_line(kUiLanguageEnglish, RelayPhase::stopped));

  {
    std::lock_guard<std::mutex> guard(state->runtime_mutex);
    state->runtime.phase = RelayPhase::connected;
  }
  app->tray.failing_change.insert("relay_status");
  publish_relay_state(*app, *state);
  app->tray.failing_change.clear();
  ASSERT_EQ(status_text(), relay_status_line(kUiLanguageEnglish, RelayPhase::stopped));

  const CommandResult answer = get_bootstrap_command(*app, state);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  app->join_blocking_threads();
  EXPECT_EQ(status_text(), relay_status_line(kUiLanguageEnglish, RelayPhase::connected));
}

// The answer never waits for the relabel: with the tray's main thread held up, the record is
// answered while the relabel waits, and the relabel finishes once the main thread is free.
TEST_F(BootstrapCommand, TheAnswerDoesNotWaitForTheRelabel) {
  start(std::string("en"));
  app->set_blocking_mode(testing::FakeTaskHandOver::BlockingMode::thread);
  // Shared with the hook, which the relabel's thread may still run after an early return.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;  // a main-thread job waits at the gate
    bool open = false;
  };
  const auto gate = std::make_shared<Gate>();
  app->tray.icon()->main_thread_busy = [gate] {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->held = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
  };
  const auto open_gate = [gate] {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  };
  ASSERT_TRUE(app->tray.item("quit")->set_text("sentinel").ok());
  const int relabels = app->tray_refresh_calls.load();

  std::future<CommandResult> answer =
      std::async(std::launch::async, [&] { return get_bootstrap_command(*app, state); });
  // Whatever happens below, the gate opens before the threads are waited for.
  std::shared_ptr<void> opens_at_exit(nullptr, [&](void*) {
    open_gate();
    app->join_blocking_threads();
  });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the answer waited for the tray";
  const CommandResult record = answer.get();
  ASSERT_TRUE(record.ok()) << record.error_text();
  EXPECT_NE(record.value().find("\"launch_at_login\""), std::string::npos);
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->held; }))
        << "no relabel reached the tray";
  }
  EXPECT_EQ(quit_text(), "Quit Quellora");  // the items first, then the header on the main thread

  open_gate();
  app->join_blocking_threads();
  EXPECT_EQ(app->tray_refresh_calls.load(), relabels + 1);
}

// ---- the update flag ----

TEST(UpdateAvailableCommand, TheSameValueStillRefreshesTheTray) {
  auto state = std::make_shared<AppState>(RelayConfig{}, 0);
  testing::FakeAppHandle app(state);
  for (bool value : {false, true, true}) {
    app.clear_records();
    ASSERT_TRUE(set_update_available_command(app, state, value).ok());
    EXPECT_EQ(state->is_update_available(), value);
    EXPECT_EQ(app.tray_refreshes().size(), 1u);
  }
}

TEST(UpdateAvailableCommand, AFailedRefreshRestoresTheFlag) {
  auto state = std::make_shared<AppState>(RelayConfig{}, 0);
  testing::FakeAppHandle app(state);
  app.fail_refresh_tray_from_state(error_code("language_failed"));
  for (bool value : {true, false}) {
    SCOPED_TRACE(value);
    const CommandResult answer = set_update_available_command(app, state, value);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "quellora:update_failed");
    EXPECT_FALSE(state->is_update_available());
  }
  // A change that failed was refreshed a second time, with the old flag back.
  app.clear_records();
  (void)set_update_available_command(app, state, true);
  EXPECT_EQ(app.tray_refresh_attempts(), 2u);
}

// ---- the login item ----

// The login item in a real autostart folder, counting the attempts to remove it.
class AutostartApp : public testing::FakeAppHandle {
 public:
  AutostartApp(fs::path entry, fs::path executable)
      : item_(std::move(entry), std::move(executable)) {}
  Result<bool> autostart_is_enabled() override { return item_.is_enabled(); }
  Status autostart_set_enabled(bool enabled) override {
    if (!enabled) ++removals;
    return item_.set_enabled(enabled);
  }
  int removals = 0;

 private:
  XdgAutostart item_;
};

class LaunchAtLogin : public ::testing::Test {
 protected:
  void SetUp() override { env.set("XDG_CONFIG_HOME", (tmp / "config").string()); }
  fs::path entry() { return autostart_entry_path().value(); }
  AutostartApp app() { return AutostartApp(entry(), "/opt/quellora/quellora"); }

  TempDir tmp;
  ScopedEnv env;
};

TEST_F(LaunchAtLogin, EnablingWritesTheEntryAndDisablingRemovesIt) {
  AutostartApp login = app();
  EXPECT_EQ(entry(), tmp / "config" / "autostart" / "quellora.desktop");

  const CommandResult on = set_launch_at_login_command(login, true);
  ASSERT_TRUE(on.ok()) << on.error_text();
  EXPECT_EQ(on.value(), "true");
  EXPECT_NE(read_file(entry()).find("Exec=\"/opt/quellora/quellora\" --background\n"),
            std::string::npos);

  const CommandResult off = set_launch_at_login_command(login, false);
  ASSERT_TRUE(off.ok()) << off.error_text();
  EXPECT_EQ(off.value(), "false");
  EXPECT_FALSE(fs::exists(entry()));
  // Disabling what is not there is no failure.
  EXPECT_EQ(set_launch_at_login_command(login, false).value(), "false");
}

TEST_F(LaunchAtLogin, AnItemThatCannotBeRemovedFailsAfterTwoAttempts) {
  // A folder with something in it where the entry should be: it reads as enabled and
  // cannot be removed.
  fs::create_directories(entry() / "keep");
  AutostartApp login = app();
  const CommandResult off = set_launch_at_login_command(login, false);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error_text(), "quellora:autostart_failed");
  EXPECT_EQ(login.removals, 2);
}

TEST_F(LaunchAtLogin, AnItemThatCannotBeWrittenFailsAndIsLeftDisabled) {
  // The autostart folder cannot be made: its place is taken by a file.
  fs::create_directories(tmp / "config");
  testing::write_file(tmp / "config" / "autostart", "");
  AutostartApp login = app();
  const CommandResult on = set_launch_at_login_command(login, true);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error_text(), "quellora:autostart_failed");
  EXPECT_EQ(login.removals, 1);
}

}  // namespace
}  // namespace quellora
