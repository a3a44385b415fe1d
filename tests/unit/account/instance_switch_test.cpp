/*
 * Switching to another service instance is tested from the address check to the removal of the old
 * identity's traces. A successful switch probes the new origin, gives the computer a new device
 * id, clears the vault entries and deletes the old device's files, while the user's own choices
 * survive. The tests compare three places that must agree: the settings in memory, the settings
 * file and the secret vault. Refusals must leave these untouched, whereas a failed save comes too
 * late for that and leaves memory ahead of the disk.
 */
#include "account/instance_switch.h"

#include <gtest/gtest.h>

#include "account/instance_files.h"
#include "account_fixture.h"
#include "support/test_service_process.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

class InstanceSwitch : public testing::AccountTest {
 protected:
  fs::path data_dir() const { return tmp / "data" / "app.quellora.desktop"; }
  // Parent folders are created first, because opening an output stream does not create them and
  // the write would fail silently.
  static void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  // Each test gets its own service process, whose default answer is good enough for the probe to
  // succeed.
  testing::TestServiceProcess service;
};

TEST_F(InstanceSwitch, ResetsEverythingTowardsTheNewOrigin) {
  RelayConfig config = install_settings({testing::kClientA});
  // The state file's name carries the device id, so a new id must also bring a new path.
  config.state_path = (data_dir() / ("relay-outbox-" + config.device_id + ".json")).string();
  config.account_email = "ada@example.com";
  // The user's own choices, each away from its default.
  fs::create_directories(tmp / "projects");
  config.workspace = (tmp / "projects").string();
  for (const char* name : {"codex", "kimi", "claude"}) touch(tmp / "bin" / name);
  config.codex_bin = (tmp / "bin" / "codex").string();
  config.kimi_bin = (tmp / "bin" / "kimi").string();
  config.claude_bin = (tmp / "bin" / "claude").string();
  config.adapter = AgentAdapter::claude;
  config.default_provider = AgentProvider::claude;
  config.start_relay_on_launch = true;
  config.ui_language = "ar";
  ASSERT_TRUE(save_config(folders(), config).ok());
  // Memory and disk start out equal, so a later difference can come only from the switch.
  state->replace_config(config);
  store_credentials(config, true, true, false);
  // A token for a second device shows that the vault is cleared as a whole and not just for the
  // configured device.
  ASSERT_TRUE(store_device_token(*vault(), testing::kNewDevice, "other device").ok());
  const std::string store =
      (data_dir() / ("relay-attachments-" + config.device_id + ".sqlite3")).string();
  // Companion files count too: the temporary and projects files next to the state file, and the
  // database's -wal and -journal files.
  for (const std::string& file :
       {config.state_path, config.state_path + ".tmp", config.state_path + ".projects.json", store,
        store + "-wal", store + "-journal"}) {
    touch(file);
  }

  // The new address is given with a trailing slash, yet the stored origin checked below has none,
  // so it is normalised before it is saved.
  Result<Bootstrap> answer =
      switch_instance(app, state, service.origin() + "/", config.server_url, true);
  ASSERT_TRUE(answer.ok()) << answer.error_text();

  EXPECT_EQ(answer->config.server_url, service.origin());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(answer->config.device_id.rfind("mac_", 0), 0u);
  EXPECT_FALSE(answer->config.account_email.has_value());
  EXPECT_TRUE(answer->config.browser_ids.empty());
  EXPECT_EQ(answer->config.state_path,
            (data_dir() / ("relay-outbox-" + answer->config.device_id + ".json")).string());
  // The five identity fields are set back to their old values, so one comparison covers all other
  // fields, including any added to RelayConfig later.
  RelayConfig kept = answer->config;
  kept.server_url = config.server_url;
  kept.device_id = config.device_id;
  kept.account_email = config.account_email;
  kept.browser_ids = config.browser_ids;
  kept.state_path = config.state_path;
  EXPECT_EQ(kept, config) << "only the identity may change";
  EXPECT_EQ(load_config(folders()).value(), state->config_snapshot());
  // Every device's entries, not only the old one's, also on disk.
  reset_secret_vault_for_testing();
  EXPECT_FALSE(vault()->get(device_token_name(config.device_id)).has_value());
  EXPECT_FALSE(vault()->get(device_token_name(testing::kNewDevice)).has_value());
  EXPECT_FALSE(
      vault()->get(browser_content_key_name(config.device_id, testing::kClientA)).has_value());
  // Searching the folder for the old id also catches leftover files that the test did not list by
  // name.
  for (const fs::directory_entry& entry : fs::directory_iterator(data_dir())) {
    EXPECT_EQ(entry.path().filename().string().find(config.device_id), std::string::npos)
        << entry.path();
  }
}

TEST_F(InstanceSwitch, KeepsAStateFileOutsideTheDataFolder) {
  RelayConfig config = install_settings();
  config.state_path = (tmp / "elsewhere" / "outbox.json").string();
  state->replace_config(config);
  touch(config.state_path);
  // The attachment store sits in the data folder even when the state file is elsewhere, so it is
  // still removed.
  const fs::path store = data_dir() / ("relay-attachments-" + config.device_id + ".sqlite3");
  touch(store);
  ASSERT_TRUE(switch_instance(app, state, service.origin(), config.server_url, true).ok());
  EXPECT_TRUE(fs::exists(config.state_path));
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(InstanceSwitch, RefusalsLeaveEverythingAsItWas) {
  const RelayConfig config = install_settings();
  store_credentials(config, true, false, false);
  struct Case {
    const char* name;
    std::string server_url;
    std::string previous;
    bool confirmed;
    const char* error;
  };
  // The previous origin is compared as exact text: a single added slash is enough to refuse,
  // although the new address may carry one.
  const Case cases[] = {
      {"not confirmed", service.origin(), config.server_url, false, "quellora:settings_invalid"},
      {"stored origin differs", service.origin(), config.server_url + "/", true,
       "quellora:settings_invalid"},
      {"plain http elsewhere", "http://example.com", config.server_url, true,
       "quellora:server_https_required"},
      {"nothing answers", "http://127.0.0.1:9", config.server_url, true,
       "quellora:instance_probe_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(switch_instance(app, state, c.server_url, c.previous, c.confirmed).error_text(),
              c.error);
  }
  {
    SCOPED_TRACE("settings guard held");
    // The guard lives until the end of this block, so the switch finds a settings save already in
    // progress and gives up.
    auto guard = state->begin_settings_save();
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(switch_instance(app, state, service.origin(), config.server_url, true).error_text(),
              "quellora:settings_save_failed");
  }
  // Checked once after all the refusals, since a change made by any of them would still show here.
  EXPECT_EQ(state->config_snapshot(), config);
  EXPECT_EQ(load_config(folders()).value(), config);
  EXPECT_EQ(read_device_token(*vault(), config.device_id).value(), "tok");
}

TEST_F(InstanceSwitch, FailedSaveLeavesTheNewSettingsInMemoryOnly) {
  const RelayConfig config = install_settings();
  store_credentials(config, true, false, false);
  // Only the save is made to fail, so the probe and the confirmation still pass and the switch
  // gets as far as writing.
  break_settings_file();
  EXPECT_EQ(switch_instance(app, state, service.origin(), config.server_url, true).error_text(),
            "quellora:settings_save_failed");
  EXPECT_EQ(state->config_snapshot().server_url, service.origin());
  // The old token is gone although the save failed, so a caller cannot count on the old sign-in
  // after this error.
  EXPECT_FALSE(vault()->get(device_token_name(config.device_id)).has_value());
}

TEST(InstanceFiles, AMissingFileCountsAsRemovedAnUnremovableOneFails) {
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  // Neither the state file nor the store exists yet, so cleaning up twice is harmless.
  EXPECT_TRUE(remove_instance_files(data, "mac_1", (data / "relay-outbox.json").string()).ok());
  // A non-empty folder in the state file's place cannot be removed as a file.
  fs::create_directories(data / "relay-outbox.json" / "inside");
  const fs::path store = data / "relay-attachments-mac_1.sqlite3";
  std::ofstream(store) << "x";
  EXPECT_EQ(
      remove_instance_files(data, "mac_1", (data / "relay-outbox.json").string()).error_text(),
      "quellora:instance_cleanup_failed");
  EXPECT_TRUE(fs::exists(store));  // stopped at the first failure
}

}  // namespace
}  // namespace quellora
