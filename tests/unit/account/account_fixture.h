// Real settings and vault files in a private HOME (the state tests' fixture), with the
// scriptable fake Relay as the Relay executable, for the account commands.
#pragma once

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "unit/state/local_state_fixture.h"

namespace quellora::testing {

inline constexpr const char* kNewToken = "NewTokenNewTokenNewTokenNewTokenNewToken123";
inline constexpr const char* kNewDevice = "dev_00112233445566778899aabbccddeeff";

class AccountTest : public LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    std::filesystem::create_directories(relay_dir());
    ::setenv("QUELLORA_FAKE_RELAY_DIR", relay_dir().c_str(), 1);
    const char* build = std::getenv("QUELLORA_BUILD_DIR");
    app.set_relay_executable(std::filesystem::path(build ? build : "build") / "tests" /
                             "fake-relay" / "bin" / "quellora-core");
    relay_exits_with(0);
    vault();  // a running host has its vault open
  }

  // A fresh HOME, vault and state, for each row of a table of cases.
  void start_over() {
    TearDown();
    tmp.~TempDir();
    new (&tmp) TempDir();
    state = std::make_shared<AppState>(RelayConfig{}, 0);
    SetUp();
  }

  std::filesystem::path relay_dir() const { return tmp / "relay"; }

  void relay_exits_with(int code) {
    std::ofstream(relay_dir() / "script") << "exit " << code << "\n";
  }

  // Every recorded run of the fake Relay: {"argv": [...], "env": {...}, ...}.
  std::vector<nlohmann::json> relay_runs() const {
    std::vector<nlohmann::json> runs;
    for (int n = 0; n < 100; ++n) {
      std::ifstream in(relay_dir() / ("invocation-" + std::to_string(n) + ".json"));
      if (in) runs.push_back(nlohmann::json::parse(in));
    }
    return runs;
  }

  // Saves settings with the given clients and installs them, as a running host has them.
  RelayConfig install_settings(std::vector<std::string> clients = {}) {
    RelayConfig config = save_settings(std::move(clients));
    state->replace_config(config);
    return config;
  }

  // A later save fails: the settings file's place is taken by a folder.
  void break_settings_file() {
    std::filesystem::remove(config_file());
    std::filesystem::create_directories(config_file() / "taken");
  }
};

}  // namespace quellora::testing
