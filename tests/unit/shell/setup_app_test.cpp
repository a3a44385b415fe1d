// The start-up sequence against real files: a private HOME, settings and vault folders in
// test mode, and the fake desktop around them.
#include "shell/setup_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/settings/relay_config_json.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state_registry.h"
#include "core/vault/device_credentials.h"
#include "core/vault/secret_vault.h"
#include "runtime/owned_threads.h"
#include "shell/present_window.h"
#include "support/fake_app_handle.h"
#include "support/file_util.h"
#include "support/temp_dir.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The fake desktop with a real state registry, as the GTK application has.
class StartupApp : public testing::FakeAppHandle {
 public:
  // setup_app puts the state in this registry and app_state reads it back from there, so app_state
  // stays null until start-up has come that far.
  StateRegistry* states() override { return &registry_; }
  std::shared_ptr<AppState> app_state() const override { return registry_.try_get<AppState>(); }

 private:
  StateRegistry registry_;
};

const std::string kDevice = "dev_0123456789abcdef0123456789abcdef";
// The vault helper stores a content key for the second id only.
const std::vector<std::string> kClients = {"web_0123456789abcdef0123456789abcdef",
                                           "web_fedcba9876543210fedcba9876543210"};
const std::string kToken(43, 'T');
const std::string kContentKey(43, 'A');  // decodes to 32 zero bytes

// What lies at the config path before start-up: no file, a file that does not parse, or a full
// record with kDevice and both clients.
enum class Settings { missing, unreadable, listed_clients };
// How far the stored credentials go. cannot_open puts a plain file where the folder belongs, so
// opening fails without relying on permissions.
enum class Vault { empty, token_only, token_and_key, cannot_open };

class SetupAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(tmp_ / "config");
    // The environment is process-wide, so the last argument 1 replaces what an earlier test or the
    // caller's shell has set.
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp_ / "state").c_str(), 1);
    setenv("TAMBRIX_TEST_MODE", "1", 1);
    setenv("TAMBRIX_CONFIG_PATH", config_path_.c_str(), 1);
    setenv("TAMBRIX_SECRET_VAULT_DIR", vault_dir_.c_str(), 1);
    // The language used when the settings hold none that is accepted.
    setenv("LANGUAGE", "es", 1);
    // The open vault is process-wide too. One left by an earlier test would still belong to that
    // test's folder.
    reset_secret_vault_for_testing();
    app_.set_app_data_dir(tmp_ / "data");
    app_.set_diagnostics_dir(tmp_ / "logs");
  }
  void TearDown() override {
    // The application goes before its folders and the vault: what it started ends with it.
    app_.states()->close();
    reset_secret_vault_for_testing();
  }

  // Waits for the tasks start-up handed to the application (the Relay's start).
  static void wait_for_startup_tasks(StartupApp& app) {
    // If start-up stopped before registering its threads there is nothing to wait for.
    if (auto owned = app.states()->try_get<OwnedThreads>()) owned->wait_for_tasks();
  }

  void write_settings(Settings kind, std::optional<std::string> language = std::nullopt) {
    if (kind == Settings::missing) return;
    if (kind == Settings::unreadable) {
      testing::write_file(config_path_, "{ this is not a settings record");
      return;
    }
    // These folders follow the environment set in SetUp, so the record lands inside the temporary
    // folder.
    const SettingsFolders folders = system_settings_folders();
    auto config = default_relay_config(folders);
    // In a helper ASSERT leaves only the helper. The test itself goes on, with the failure already
    // recorded.
    ASSERT_TRUE(config.ok()) << config.error_text();
    // The vault entries are stored under the same id; with another one start-up would find no
    // token.
    config->device_id = kDevice;
    config->browser_ids = kClients;
    config->start_relay_on_launch = false;  // plays no part in the automatic start
    config->ui_language = std::move(language);
    // The record has to name a directory that exists, since a missing workspace is refused by
    // validation.
    fs::create_directories(config->workspace);
    // Written as the file form directly: saving would refuse a language outside the ten.
    auto text = write_relay_config_file_form(*config);
    ASSERT_TRUE(text.ok());
    testing::write_file(config_path_, *text);
  }

  // Fills the vault in layers: token_only stores the token, and token_and_key adds one content key
  // on top. The vault is opened here only for storing.
  void fill_vault(Vault kind) {
    if (kind == Vault::cannot_open) {
      testing::write_file(vault_dir_, "a file where the vault folder belongs");
      return;
    }
    fs::create_directories(vault_dir_);
    ASSERT_TRUE(open_secret_vault(tmp_ / "data").ok());
    if (kind != Vault::empty) {
      ASSERT_TRUE(store_device_token(kDevice, kToken).ok());
    }
    if (kind == Vault::token_and_key) {
      // A key for one of the two listed clients is enough for the "paired" case.
      ASSERT_TRUE(store_browser_content_key(kDevice, kClients[1], kContentKey).ok());
    }
    reset_secret_vault_for_testing();  // start-up opens it itself
  }

  // The log entries start-up made itself: everything before the scheduled Relay start's first
  // line, which comes only after them. The tray stage adds its own "quellora:startup_failed"
  // without a tray; those are left out.
  std::vector<std::string> startup_messages(AppState& state) {
    std::lock_guard<std::mutex> lock(state.logs_mutex);
    std::vector<std::string> out;
    for (const auto& e : state.logs.entries()) {
      // Lines after this one come from the Relay's own work and would make the expected list
      // depend on its timing.
      if (e.message == "quellora:relay_starting") break;
      if (e.message != "quellora:startup_failed") out.push_back(e.message);
    }
    return out;
  }

  // Whether a Relay start was scheduled: it opens a run (the generation moves on).
  static bool relay_start_scheduled(AppState& state) {
    std::lock_guard<std::mutex> lock(state.runtime_mutex);
    // A new state has generation 0, so any other value means that a run was opened.
    return state.runtime.generation != 0;
  }

  // The order of these members matters: the paths are built from tmp_, so it comes first, and app_
  // comes last so that it is destroyed before the folder it uses.
  testing::TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  fs::path config_path_ = tmp_ / "config" / "config.json";
  fs::path vault_dir_ = tmp_ / "vault";
  StartupApp app_;
};

// settings and vault are the inputs; the other fields are what must be seen once start-up is done.
struct StartCase {
  std::string name;
  Settings settings;
  Vault vault;
  bool paired;
  bool recovery;
  std::vector<std::string> messages;
  bool relay_started;
};

// Unreadable settings give a fresh record, so credentials in the vault do not pair the device, and
// recovery is asked for. A vault that cannot be opened keeps the paired flag when clients are
// listed, since the keys may still be there, but no Relay start is scheduled. Only the last case,
// with a token and a key that can be read, starts the Relay.
TEST_F(SetupAppTest, FlagsAndMessagesFollowWhatCouldBeRead) {
  const std::vector<StartCase> cases = {
      {"first start", Settings::missing, Vault::empty, false, false, {}, false},
      {"settings unreadable, vault holds credentials",
       Settings::unreadable,
       Vault::token_and_key,
       false,
       true,
       {"quellora:settings_invalid"},
       false},
      {"settings unreadable, vault broken: only the settings error",
       Settings::unreadable,
       Vault::cannot_open,
       false,
       true,
       {"quellora:settings_invalid"},
       false},
      {"no device token", Settings::listed_clients, Vault::empty, false, false, {}, false},
      {"token but no content key",
       Settings::listed_clients,
       Vault::token_only,
       false,
       false,
       {},
       false},
      {"vault cannot be opened, two clients listed",
       Settings::listed_clients,
       Vault::cannot_open,
       true,
       true,
       {"quellora:credential_access_failed"},
       false},
      {"paired", Settings::listed_clients, Vault::token_and_key, true, false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in folders of its own.
    fs::remove_all(tmp_ / "config");
    // Works for the plain file left by cannot_open as well as for a real folder.
    fs::remove_all(vault_dir_);
    fs::remove_all(home_);
    fs::create_directories(tmp_ / "config");
    fs::create_directories(home_);
    // A new application brings an empty registry, so the state of the case before cannot be found
    // in it.
    StartupApp app;
    app.set_app_data_dir(tmp_ / "data");
    app.set_diagnostics_dir(tmp_ / "logs");
    reset_secret_vault_for_testing();

    // The home folder must exist by now, and the settings are written before start-up because it
    // reads them only from disk.
    write_settings(c.settings);
    fill_vault(c.vault);
    // Kept to prove that start-up leaves an existing file alone, above all an unreadable one,
    // which the user may still want to rescue.
    const std::string before =
        fs::exists(config_path_) ? testing::read_file(config_path_) : std::string();

    Status started = setup_app(app, false);
    ASSERT_TRUE(started.ok()) << started.error_text();
    std::shared_ptr<AppState> state = app.app_state();
    ASSERT_TRUE(state);
    // Without this the Relay's start could still be changing the state while the checks below read
    // it.
    wait_for_startup_tasks(app);
    EXPECT_EQ(state->is_paired(), c.paired);
    EXPECT_EQ(state->is_recovery_required(), c.recovery);
    EXPECT_EQ(startup_messages(*state), c.messages);
    EXPECT_EQ(relay_start_scheduled(*state), c.relay_started);

    if (c.settings == Settings::missing) {
      EXPECT_TRUE(fs::exists(config_path_)) << "a first start saves the fresh record";
    } else {
      EXPECT_EQ(testing::read_file(config_path_), before) << "start-up never rewrites it";
    }
    if (c.settings == Settings::unreadable) {
      // The fresh record has its own device id and no clients: nothing of the unreadable file is
      // carried over.
      const RelayConfig fresh = state->config_snapshot();
      EXPECT_TRUE(fresh.browser_ids.empty());
      EXPECT_NE(fresh.device_id, kDevice);
    }
  }
}

TEST_F(SetupAppTest, StartUpIsRecordedInTheLifecycleLog) {
  // Start-up in the background is recorded as well; true is the background flag.
  ASSERT_TRUE(setup_app(app_, true).ok());
  const fs::path lifecycle = tmp_ / "logs" / "relay-lifecycle.jsonl";
  ASSERT_TRUE(fs::exists(lifecycle));
  // The quotes are part of the search, so only the complete name matches and not a longer one that
  // contains it.
  EXPECT_THAT(testing::read_file(lifecycle), HasSubstr("\"desktop_started\""));
}

TEST_F(SetupAppTest, TheStoredLanguageWinsWhenItIsOneOfTheTen) {
  // Traced: "fr" gives 5 and "zh-CN" gives 1. "de" is not offered, "FR" differs in case and a
  // missing value names nothing, so these three fall back to 3. A language that is not accepted
  // does not make start-up fail.
  struct LanguageCase {
    std::optional<std::string> stored;
    UiLanguage expected;
  };
  // LANGUAGE is "es" (index 3) in these tests.
  for (const auto& c : std::vector<LanguageCase>{
           {"fr", 5}, {"zh-CN", 1}, {"de", 3}, {"FR", 3}, {std::nullopt, 3}}) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    fs::remove(config_path_);
    StartupApp app;
    app.set_diagnostics_dir(tmp_ / "logs");
    // The case before opened the vault, and this start-up has to open it anew.
    reset_secret_vault_for_testing();
    write_settings(Settings::listed_clients, c.stored);
    ASSERT_TRUE(setup_app(app, true).ok());
    EXPECT_EQ(app.app_state()->current_ui_language(), c.expected);
  }
}

// Settings and credentials on disk are complete, so the cleared flag is the only thing that can
// hold the start back. It stands for a pairing that was removed between scheduling the start and
// running it.
TEST_F(SetupAppTest, AnAutomaticStartDoesNothingOnceThePairedFlagWasCleared) {
  write_settings(Settings::listed_clients);
  fill_vault(Vault::token_and_key);
  auto state = std::make_shared<AppState>(RelayConfig{}, 0);
  state->set_paired(false);
  // Called directly, without setup_app, so the test decides the state of the flag at this moment.
  auto_start_relay(app_, state);
  std::lock_guard<std::mutex> lock(state->runtime_mutex);
  EXPECT_EQ(state->runtime.generation, 0u);
}

TEST_F(SetupAppTest, AnAutomaticStartIsRefusedSilentlyWhileSettingsAreSaved) {
  auto state = std::make_shared<AppState>(RelayConfig{}, 0);
  state->set_paired(true);
  // The save lasts as long as this guard lives, so it must stay in scope over the call below.
  auto guard = state->begin_settings_save();
  ASSERT_TRUE(guard.ok());
  auto_start_relay(app_, state);
  std::lock_guard<std::mutex> lock(state->runtime_mutex);
  EXPECT_EQ(state->runtime.generation, 0u);
  std::lock_guard<std::mutex> logs(state->logs_mutex);
  // A refusal is no error here: no run is opened and the user gets no message about a start they
  // did not ask for.
  EXPECT_TRUE(state->logs.entries().empty());
}

// Start-up has nowhere to put the state without a registry, so it must return its code and not use
// the null pointer.
TEST_F(SetupAppTest, WithoutAStateRegistryStartUpCannotGoOn) {
  class BareApp : public testing::FakeAppHandle {
   public:
    StateRegistry* states() override { return nullptr; }
  } bare;
  Status started = setup_app(bare, false);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error_text(), "quellora:startup_failed");
}

}  // namespace
}  // namespace quellora

// With a tray that a tray host shows, the background flag and an early request decide.
namespace quellora {
namespace {

class TrayStartupApp : public testing::TrayTestApp {
 public:
  // The base gets no state: it has to appear during start-up, through the registry below.
  TrayStartupApp() : TrayTestApp(nullptr) {}
  StateRegistry* states() override { return &registry_; }
  std::shared_ptr<AppState> app_state() const override { return registry_.try_get<AppState>(); }

 private:
  StateRegistry registry_;
};

// background and early_request are the inputs; shown is true unless background is set without an
// early request.
struct ShowCase {
  std::string name;
  bool background;
  bool early_request;
  bool shown;
};

// Traced for the third case: the second launch fails to reveal the window and leaves its request.
// Start-up then finds it and shows the window although the background flag is set.
TEST_F(SetupAppTest, TheWindowIsShownUnlessABackgroundStartHadNoEarlierRequest) {
  const std::vector<ShowCase> cases = {
      {"normal start", false, false, true},
      {"background start", true, false, false},
      {"background start with a second launch during start-up", true, true, true},
      {"normal start with a second launch during start-up", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This and the next line clear what is process-wide; a request left by the case before would
    // show the window in the plain background case.
    reset_secret_vault_for_testing();
    (void)take_present_request();
    TrayStartupApp app;
    app.set_app_data_dir(tmp_ / "data");
    app.set_diagnostics_dir(tmp_ / "logs");
    if (c.early_request) {
      // A second launch while the state does not exist yet and the window cannot be shown.
      app.fail_reveal_main_window(Error{"quellora:window_failed"});
      on_second_instance(app, {"/usr/bin/quellora"}, "/");
      // Lifts the failure again, so that start-up is able to show the window.
      app.fail_reveal_main_window(std::nullopt);
      // Proves that the launch itself did not show it, so a visible window later on is start-up's
      // doing.
      ASSERT_FALSE(app.window.visible);
    }
    // Declared outside the hook, which stores the thread's body here. The body is never run, so no
    // refresh thread works beside the checks.
    std::function<void()> refresh_body;
    SetupOptions options;
    options.start_tray_refresh_thread = [&](std::function<void()> body) {
      refresh_body = std::move(body);
    };
    // The options are moved away, which is why they are built anew for each case.
    ASSERT_TRUE(setup_app(app, c.background, std::move(options)).ok());
    EXPECT_EQ(app.window.visible, c.shown);
    EXPECT_TRUE(refresh_body) << "a visible, decorated tray gets its refresh thread";
    EXPECT_FALSE(take_present_request()) << "start-up takes the request";
    // The same policy in all four cases, whether the window was shown or not.
    EXPECT_EQ(app.policy, ActivationPolicy::Accessory);
  }
}

}  // namespace
}  // namespace quellora
