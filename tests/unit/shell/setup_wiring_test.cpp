// What the start-up sequence connects: the tray refresh thread checks the agents, and the
// Relay's launch finds the agents' folders where the agents' search path finds them. Run
// through setup_app with the fake desktop, the tray refresh thread as the host owns it, and the
// scriptable fake Relay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/agent_kinds.h"
#include "core/settings/relay_config_json.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state_registry.h"
#include "core/vault/device_credentials.h"
#include "core/vault/secret_vault.h"
#include "integration/relay/relay_fixture.h"
#include "relay/relay_launch.h"
#include "relay/stop_relay.h"
#include "runtime/owned_threads.h"
#include "shell/setup_app.h"
#include "support/file_util.h"
#include "support/log_messages.h"
#include "support/temp_dir.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake desktop with a tray and a real state registry, as the GTK application has.
class WiredApp : public testing::TrayTestApp {
 public:
  WiredApp() : TrayTestApp(nullptr) {}
  StateRegistry* states() override { return &registry_; }
  std::shared_ptr<AppState> app_state() const override { return registry_.try_get<AppState>(); }

 private:
  StateRegistry registry_;
};

class SetupWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& d : {home_, control_, agents_install_ / "bin", tmp_ / "config"})
      fs::create_directories(d);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp_ / "state").c_str(), 1);
    setenv("TAMBRIX_TEST_MODE", "1", 1);
    setenv("TAMBRIX_CONFIG_PATH", (tmp_ / "config" / "config.json").c_str(), 1);
    setenv("TAMBRIX_SECRET_VAULT_DIR", (tmp_ / "vault").c_str(), 1);
    setenv("QUELLORA_FAKE_RELAY_DIR", control_.c_str(), 1);
    // A folder only the agents' search path knows about.
    setenv("MCODE_INSTALL_DIR", agents_install_.c_str(), 1);
    reset_secret_vault_for_testing();
    // Whatever an earlier test installed: only setup_app may install it here.
    set_agent_search_dirs_provider({});
    app_.set_app_data_dir(tmp_ / "data");
    app_.set_diagnostics_dir(tmp_ / "logs");
    app_.set_relay_executable(testing::fake_relay_path());
  }

  void TearDown() override {
    if (auto state = app_.app_state()) {
      state->relay_stopped.store(true);
      (void)stop_relay_for_exit(*state);
    }
    // The application goes before its folders: its threads, its Relay start and the monitor of
    // the Relay that start ran end with it.
    app_.states()->close();
    app_.join_blocking_threads();
    unsetenv("MCODE_INSTALL_DIR");
    set_agent_search_dirs_provider({});
    reset_secret_vault_for_testing();
  }

  // Settings and vault of a computer paired with one client, so start-up starts the Relay.
  void pair() {
    auto config = default_relay_config(system_settings_folders());
    ASSERT_TRUE(config.ok()) << config.error_text();
    config->device_id = testing::kDeviceId;
    config->browser_ids = {testing::kClientA};
    fs::create_directories(config->workspace);
    auto text = write_relay_config_file_form(*config);
    ASSERT_TRUE(text.ok());
    testing::write_file(tmp_ / "config" / "config.json", *text);
    fs::create_directories(tmp_ / "vault");
    ASSERT_TRUE(open_secret_vault(tmp_ / "data").ok());
    ASSERT_TRUE(store_device_token(testing::kDeviceId, testing::kToken).ok());
    ASSERT_TRUE(
        store_browser_content_key(testing::kDeviceId, testing::kClientA, testing::kKeyA).ok());
    reset_secret_vault_for_testing();  // start-up opens it itself
  }

  testing::TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  fs::path control_ = tmp_ / "relay-control";
  fs::path agents_install_ = tmp_ / "mcode";
  WiredApp app_;
};

TEST_F(SetupWiring, TheOwnedTrayRefreshThreadChecksTheAgentsAndStopsWhenAsked) {
  ASSERT_TRUE(setup_app(app_, true).ok());
  std::shared_ptr<AppState> state = app_.app_state();
  ASSERT_TRUE(state);
  auto threads = app_.states()->try_get<OwnedThreads>();
  ASSERT_TRUE(threads);
  // The tray refresh and the keep-awake watcher.
  EXPECT_EQ(threads->size(), 2u);

  // Its first round checks every agent and stores what it found.
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard<std::mutex> lock(state->agent_availability_mutex);
    return state->agent_availability.size() == kAllAgentProviders.size();
  }));
  // Asked to stop, it leaves its minute's wait at once instead of running out.
  const auto asked = std::chrono::steady_clock::now();
  threads->stop_and_join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
  EXPECT_EQ(threads->size(), 0u);
}

TEST_F(SetupWiring, TheRelayStartedAtStartUpSearchesTheAgentsFoldersFirst) {
  pair();
  ASSERT_TRUE(setup_app(app_, true).ok());
  const fs::path invocation = control_ / "invocation-1.json";
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(invocation); }))
      << "the start-up started the Relay: "
      << ::testing::PrintToString(testing::log_messages(*app_.app_state()));
  const auto env = nlohmann::json::parse(testing::read_file(invocation))["env"];
  const std::string path = env["PATH"];
  const std::string agents_bin = (agents_install_ / "bin").string();
  EXPECT_EQ(path.substr(0, agents_bin.size() + 1), agents_bin + ":") << path;
}

// The Relay that start-up starts belongs to the application: when the application goes
// without a stop, the run is ended and its monitor joined before it is gone, so the monitor
// never reports to an application that no longer exists.
TEST_F(SetupWiring, TheRelayStartedAtStartUpEndsWithTheApplication) {
  pair();
  ASSERT_TRUE(setup_app(app_, true).ok());
  std::shared_ptr<AppState> state = app_.app_state();
  const fs::path invocation = control_ / "invocation-1.json";
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(invocation); }))
      << ::testing::PrintToString(testing::log_messages(*state));
  const int pid = nlohmann::json::parse(testing::read_file(invocation))["pid"];
  ASSERT_TRUE(testing::process_running(pid));

  app_.states()->close();
  EXPECT_FALSE(testing::process_running(pid)) << "the Relay outlived its application";
  std::lock_guard<std::mutex> lock(state->runtime_mutex);
  EXPECT_FALSE(state->runtime.pid) << "its monitor saw the end before the application went";
}

}  // namespace
}  // namespace quellora
