#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "commands/command_bodies.h"
#include "core/state/app_state.h"
#include "support/fake_app_handle.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

using testing::FakeAppHandle;
using testing::TrayRefreshKind;

// Runs with no agent anywhere: an empty HOME folder and a PATH without agents.
class AgentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "PATH", "MCODE_BIN", "MCODE_INSTALL_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", tmp_.path().c_str(), 1);
    setenv("PATH", (tmp_ / "bin").c_str(), 1);
    unsetenv("MCODE_BIN");
    unsetenv("MCODE_INSTALL_DIR");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  testing::TempDir tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(RelayConfig{}, 0);
  FakeAppHandle app_{state_};
};

TEST_F(AgentCommands, AvailabilityAnswersSixInValueOrderAndRelabelsTheTray) {
  auto answer = get_agent_availability_command(app_, state_);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  const auto list = nlohmann::json::parse(*answer);
  ASSERT_EQ(list.size(), 6u);
  const char* order[] = {"codex", "kimi", "claude", "opencode", "zcode", "mcode"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list[i]["provider"], order[i]);
    EXPECT_EQ(list[i]["status"], "not_installed");
    EXPECT_TRUE(list[i]["version"].is_null());
  }
  ASSERT_FALSE(app_.tray_refreshes().empty());
  EXPECT_EQ(app_.tray_refreshes().back().kind, TrayRefreshKind::from_state);
  std::lock_guard<std::mutex> lock(state_->agent_availability_mutex);
  EXPECT_EQ(state_->agent_availability.size(), 6u);
}

TEST_F(AgentCommands, InstallWithoutInstallersFails) {
  // Neither curl nor npm is on PATH.
  EXPECT_EQ(install_agent_command(app_, state_, AgentProvider::opencode).error_text(),
            "quellora:agent_install_failed");
  EXPECT_EQ(install_agent_command(app_, state_, AgentProvider::claude).error_text(),
            "quellora:agent_install_failed");
}

}  // namespace
}  // namespace quellora
