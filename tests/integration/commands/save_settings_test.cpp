// Saving the settings while the fake Relay runs (or does not): what is stopped and started,
// what the file and the state hold afterwards, and the rollback when the new start fails.
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>

#include "commands/command_bodies.h"
#include "core/settings/relay_config_json.h"
#include "core/settings/settings_file.h"
#include "integration/relay/relay_fixture.h"

namespace quellora::testing {
namespace {

namespace fs = std::filesystem;

// A valid device id with no credentials in the vault: a Relay start with it fails.
constexpr const char* kOtherDevice = "dev_ffffffffffffffffffffffffffffffff";

// Calls the save command in different starting conditions and compares the settings file, the
// state's config, the paired flag and the fake Relay's recorded runs. SetUp stores a valid record
// and marks the device paired, without starting anything. Tests that need a running Relay call
// connect(), which makes run 1, so a restart shows as run 2. Failures are provoked by blocking the
// temporary file, by naming a device without credentials or by removing the working folder.
class SaveSettings : public RelayFixture {
 protected:
  void SetUp() override {
    RelayFixture::SetUp();
    // The variable is set before system_settings_folders() is first asked, so that the save below
    // writes the same file that stored() reads.
    config_file = home / "settings" / "config.json";
    ::setenv("TAMBRIX_CONFIG_PATH", config_file.c_str(), 1);
    RelayConfig c = config;
    c.server_url = "https://quellora.app";
    set_config(c);
    ASSERT_TRUE(save_config(system_settings_folders(), config).ok());
    state->set_paired(true);
  }

  CommandResult save(const RelayConfig& c) { return save_settings_command(*app, state, c); }

  // An unreadable file is reported and gives a default record, so that a comparison with the
  // expected one can still run.
  RelayConfig stored() const {
    auto record = read_relay_config_text(read_file(config_file));
    EXPECT_TRUE(record.ok());
    return record.ok() ? *record : RelayConfig{};
  }

  // The script has no exit step, so the fake stays up until it is signalled. Waiting for the
  // connected phase keeps a test from saving while the start is still under way.
  void connect() {
    script("out Relay connected to x\n");
    ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
    ASSERT_TRUE(wait_phase(RelayPhase::connected));
  }

  // Matches a whole message, not a part of one.
  bool logged(const std::string& text) const {
    const auto all = log_messages();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  fs::path config_file;
};

TEST_F(SaveSettings, AnIdenticalRecordWhileConnectedRestartsTheRelayAndKeepsPaired) {
  connect();
  // The record is identical, so the contents can't show a rewrite. An old modification time can:
  // it stays if the save skips the file.
  struct utimbuf old_times {
    1000000000, 1000000000
  };
  ASSERT_EQ(::utime(config_file.c_str(), &old_times), 0);

  const CommandResult answer = save(config);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  const auto bootstrap = nlohmann::json::parse(answer.value());
  // The answer is the bootstrap as JSON text; it says that a device token exists and does not
  // carry the token itself.
  EXPECT_EQ(bootstrap["config"]["device_id"], kDeviceId);
  EXPECT_EQ(bootstrap["secrets"]["device_token"], true);

  struct stat st {};
  ASSERT_EQ(::stat(config_file.c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 1000000000) << "the file was rewritten";
  EXPECT_EQ(stored(), config);
  EXPECT_EQ(count_event("stop_requested"), 1);
  // The new process writes its invocation file in its own time, so the count is polled.
  EXPECT_TRUE(wait_until([&] { return invocation_count() == 2; }));
  EXPECT_TRUE(wait_phase(RelayPhase::connected));
  EXPECT_TRUE(state->is_paired());
  // The save succeeds but is not logged, unlike the one with a new device id further down.
  EXPECT_FALSE(logged("quellora:settings_saved"));
  EXPECT_FALSE(state->settings_guard_held());
}

TEST_F(SaveSettings, WhileTheRelayIsStoppedItIsNeitherStoppedNorStarted) {
  // The folder has to exist, because a record with a missing working folder does not validate.
  fs::create_directories(home / "other-work");
  RelayConfig next = config;
  next.workspace = (home / "other-work").string();
  ASSERT_TRUE(save(next).ok());
  EXPECT_EQ(stored().workspace, next.workspace);
  EXPECT_EQ(state->config_snapshot().workspace, next.workspace);
  EXPECT_EQ(invocation_count(), 0);
  EXPECT_EQ(count_event("stop_requested"), 0);
  EXPECT_EQ(phase(), RelayPhase::stopped);
}

TEST_F(SaveSettings, ANewInterfaceLanguageIsIgnored) {
  RelayConfig next = config;
  next.ui_language = "fr";
  ASSERT_TRUE(save(next).ok());
  // The language is dropped while the save still answers ok; neither the file nor the state takes
  // it.
  EXPECT_EQ(stored().ui_language, std::nullopt);
  EXPECT_EQ(state->config_snapshot().ui_language, std::nullopt);
}

TEST_F(SaveSettings, AServerUrlWithAnAddedSlashIsRefusedWithNothingStopped) {
  connect();
  const std::string before = read_file(config_file);
  RelayConfig next = config;
  next.server_url += "/";
  const CommandResult answer = save(next);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:settings_invalid");
  EXPECT_EQ(count_event("stop_requested"), 0);
  EXPECT_EQ(phase(), RelayPhase::connected);
  EXPECT_EQ(read_file(config_file), before);
}

TEST_F(SaveSettings, ANewDeviceIdClearsPairedAndIsLogged) {
  RelayConfig next = config;
  next.device_id = kOtherDevice;
  // This succeeds although the device has no credentials: the Relay was not running, so no start
  // is tried with them.
  ASSERT_TRUE(save(next).ok());
  EXPECT_FALSE(state->is_paired());
  EXPECT_EQ(stored().device_id, kOtherDevice);
  EXPECT_TRUE(logged("quellora:settings_saved"));
}

TEST_F(SaveSettings, AGuardHeldByAnotherOperationRefusesWithNothingChanged) {
  connect();
  const std::string before = read_file(config_file);
  // The guard lives in this variable until the test ends, so the save below finds it taken.
  auto other = state->begin_settings_save();
  ASSERT_TRUE(other.ok());
  RelayConfig next = config;
  next.device_id = kOtherDevice;
  const CommandResult answer = save(next);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:settings_save_failed");
  EXPECT_EQ(read_file(config_file), before);
  EXPECT_EQ(state->config_snapshot(), config);
  EXPECT_EQ(phase(), RelayPhase::connected);
  EXPECT_TRUE(state->settings_guard_held()) << "the other operation's guard is left alone";
}

TEST_F(SaveSettings, AFailedSaveStartsTheRelayAgainWithTheOldRecord) {
  connect();
  const std::string before = read_file(config_file);
  // A folder where the save writes its temporary file: the save fails.
  fs::create_directories(home / "settings" / "config.json.tmp" / "blocker");
  // The new folder is valid, so the blocked temporary file is the only reason for the save to
  // fail.
  fs::create_directories(home / "other-work");
  RelayConfig next = config;
  next.workspace = (home / "other-work").string();

  const CommandResult answer = save(next);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:settings_save_failed");
  EXPECT_EQ(read_file(config_file), before);
  EXPECT_EQ(state->config_snapshot(), config);
  // The stop had already happened when the write failed, so the Relay has to be started again; run
  // 2 below uses the old working folder.
  EXPECT_EQ(count_event("stop_requested"), 1);
  EXPECT_EQ(invocation(2)["cwd"], workspace.string());
  EXPECT_TRUE(wait_phase(RelayPhase::connected));
}

TEST_F(SaveSettings, AFailedStartRollsBackToTheOldRecordAndStartsWithIt) {
  connect();
  RelayConfig next = config;
  next.device_id = kOtherDevice;  // no credentials: the start with it fails

  const CommandResult answer = save(next);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:settings_save_failed");
  EXPECT_EQ(stored(), config);
  EXPECT_EQ(state->config_snapshot(), config);
  // A completed save with another device id clears the flag, so this shows that the rollback
  // covers it too.
  EXPECT_TRUE(state->is_paired());
  // Run 1 came from connect(), and the start with the other device failed without launching a
  // process. Run 2 is therefore the rollback's start, with the old id.
  EXPECT_EQ(invocation(2)["env"]["RELAY_DEVICE_ID"], kDeviceId);
  EXPECT_TRUE(wait_phase(RelayPhase::connected));
  EXPECT_FALSE(state->settings_guard_held());
}

TEST_F(SaveSettings, AFailedStartWhoseRollbackCannotBeSavedSaysTheRelayDidNotStart) {
  connect();
  // The old record no longer validates (its working folder is gone), so it cannot be saved
  // back; the new one uses a folder that exists and a device the vault has no token for.
  fs::create_directories(home / "other-work");
  // Removed only after connect(), whose start uses this folder.
  fs::remove_all(workspace);
  RelayConfig next = config;
  next.workspace = (home / "other-work").string();
  next.device_id = kOtherDevice;
  // Drops what connect() published, so that the events read at the end come from this save.
  app->clear_records();

  const CommandResult answer = save(next);
  ASSERT_FALSE(answer.ok());
  // True: the settings were saved and the Relay could not start with them.
  EXPECT_EQ(answer.error_text(), "quellora:relay_start_failed");
  // The failed rollback is only logged; the caller gets the start failure instead.
  EXPECT_TRUE(logged("quellora:settings_save_failed"));
  // With no way back, the file and the state both keep the new record and so still agree.
  EXPECT_EQ(stored(), next);
  EXPECT_EQ(state->config_snapshot(), next);
  EXPECT_EQ(invocation_count(), 1);
  // Read once, so that both comparisons see the same phase; either one is accepted.
  const RelayPhase now = phase();
  EXPECT_TRUE(now == RelayPhase::stopped || now == RelayPhase::error);
  // The window is told: the last relay-status event shows the Relay not running.
  const auto published = app->events_named("relay-status");
  // Calling back() on an empty list is undefined, so the test has to end here if nothing was
  // published.
  ASSERT_FALSE(published.empty());
  const auto last = nlohmann::json::parse(published.back().payload_json);
  EXPECT_NE(last["phase"], "connected");
  EXPECT_NE(last["phase"], "starting");
}

}  // namespace
}  // namespace quellora::testing
