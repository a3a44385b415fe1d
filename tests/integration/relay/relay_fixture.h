// A private HOME with settings, vault, workspace and diagnostics folders, a shared state and a
// fake application handle whose Relay executable is the scriptable fake Relay.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/state/app_state.h"
#include "core/state/relay_snapshot.h"
#include "core/vault/device_credentials.h"
#include "core/vault/secret_vault.h"
#include "relay/ensure_relay.h"
#include "relay/relay_monitor.h"
#include "relay/relay_restart.h"
#include "relay/stop_relay.h"
#include "support/fake_app_handle.h"
#include "support/file_util.h"
#include "support/log_messages.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace quellora::testing {

inline constexpr const char* kDeviceId = "dev_0123456789abcdef0123456789abcdef";
inline constexpr const char* kClientA = "web_00000000000000000000000000000001";
inline constexpr const char* kClientB = "web_00000000000000000000000000000002";
inline constexpr const char* kKeyA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
inline constexpr const char* kKeyB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA";
inline constexpr const char* kToken = "device-token-value";

inline std::filesystem::path fake_relay_path() {
  const char* build = std::getenv("QUELLORA_BUILD_DIR");
  return std::filesystem::absolute(std::filesystem::path(build != nullptr ? build : ".") /
                                   "tests/fake-relay/bin/quellora-core");
}

// Running: neither gone nor ended and waiting to be reaped by whoever adopted it.
inline bool process_running(int pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class RelayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    control = home / "control";
    workspace = home / "work";
    data = home / "data";
    logs = home / "logs";
    vault_dir = home / "vault";
    for (const auto& d : {control, workspace, data, vault_dir})
      std::filesystem::create_directories(d);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("TAMBRIX_TEST_MODE", "1", 1);
    ::setenv("TAMBRIX_SECRET_VAULT_DIR", vault_dir.c_str(), 1);
    ::setenv("QUELLORA_FAKE_RELAY_DIR", control.c_str(), 1);
    ::unsetenv("PKG_EXECPATH");
    reset_secret_vault_for_testing();
    ASSERT_TRUE(open_secret_vault(data).ok());
    ASSERT_TRUE(store_device_token(kDeviceId, kToken).ok());
    ASSERT_TRUE(store_browser_content_key(kDeviceId, kClientA, kKeyA).ok());

    config.server_url = " https://quellora.app ";
    config.device_id = kDeviceId;
    config.workspace = workspace.string();
    config.browser_ids = {kClientA};
    state = std::make_shared<AppState>(config, kUiLanguageEnglish);
    use_host(std::make_unique<FakeAppHandle>(state));
    // A Relay that ignores the terminate signal is killed soon; the wait for a killed one only
    // bounds a hang.
    set_stop_timings_for_testing({std::chrono::milliseconds(1500), std::chrono::minutes(1)});
    set_restart_delay_unit_for_testing(std::chrono::milliseconds(10));
    // The host's own wait for a connection: a Relay starting on a busy machine gets its
    // whole time, as it does in use.
    set_relay_ready_interval_for_testing(kRelayReadyInterval);
  }

  // Makes `host` the fixture's handle, set up to run the fake Relay; answers it as its own type.
  template <class Host>
  Host* use_host(std::unique_ptr<Host> host) {
    host->set_relay_executable(fake_relay_path());
    host->set_app_data_dir(data);
    host->set_diagnostics_dir(logs);
    host->set_version("0.3.34");
    host->set_blocking_mode(FakeAppHandle::BlockingMode::thread);
    Host* made = host.get();
    app = std::move(host);
    return made;
  }

  void TearDown() override {
    state->relay_stopped.store(true);
    (void)stop_relay_for_exit(*state);
    EXPECT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
    app->join_blocking_threads();
  }

  void set_config(const RelayConfig& c) {
    config = c;
    state->replace_config(c);
  }

  // The script every run plays (or only run `n`).
  void script(const std::string& text, int n = 0) {
    write_file(control / (n == 0 ? std::string("script") : "script-" + std::to_string(n)), text);
  }
  void touch(const std::string& name) { write_file(control / name, ""); }
  bool exists(const std::string& name) const { return std::filesystem::exists(control / name); }

  nlohmann::json invocation(int n) {
    const auto path = control / ("invocation-" + std::to_string(n) + ".json");
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(path); }));
    return nlohmann::json::parse(read_file(path));
  }
  int invocation_count() const {
    int n = 0;
    while (std::filesystem::exists(control / ("claim-" + std::to_string(n + 1)))) ++n;
    return n;
  }

  std::vector<nlohmann::json> lifecycle() const {
    // Monitors may be appending while a test looks: a record is read only once its line feed
    // is there, so a line caught half-written is left for the next look.
    std::vector<nlohmann::json> out;
    const std::string text = read_file(logs / "relay-lifecycle.jsonl");
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
      out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& r : lifecycle()) out.push_back(r["event"]);
    return out;
  }
  int count_event(const std::string& name) const {
    int n = 0;
    for (const auto& e : events()) n += e == name;
    return n;
  }
  std::vector<std::string> log_messages() const { return testing::log_messages(*state); }

  RelaySnapshot snap() const { return relay_status_snapshot(*state); }
  RelayPhase phase() const { return snap().phase; }
  bool wait_phase(RelayPhase p, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return wait_until([&] { return phase() == p; }, timeout);
  }

 public:
  TempDir home;
  std::filesystem::path control, workspace, data, logs, vault_dir;
  RelayConfig config;
  std::shared_ptr<AppState> state;
  std::unique_ptr<FakeAppHandle> app;
};

}  // namespace quellora::testing
