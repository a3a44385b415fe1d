#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agents/readiness.h"
#include "commands/command_bodies.h"
#include "core/state/app_state.h"
#include "support/fake_terminal.h"
#include "support/temp_dir.h"
#include "unit/core/scoped_env.h"

namespace quellora {
namespace {

using testing::TrayRefreshKind;

// Runs with no agent anywhere, whatever the machine has: an empty HOME folder, a PATH of one
// empty folder, and the machine's fixed agent folders moved into the test's own folder.
class AgentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin());
    env_.set("HOME", tmp_.path().string());
    env_.set("PATH", bin().string());
    env_.set("TAMBRIX_TEST_MODE", "1");
    env_.set("TAMBRIX_TEST_AGENT_SYSTEM_ROOT", (tmp_ / "machine").string());
    for (const char* name : {"USERPROFILE", "MCODE_BIN", "MCODE_INSTALL_DIR", "KIMI_API_KEY",
                             "KIMI_CODE_API_KEY", "KIMI_CODE_HOME"})
      env_.unset(name);
  }
  std::filesystem::path bin() const { return tmp_ / "bin"; }

  testing::TempDir tmp_;
  testing::ScopedEnv env_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(RelayConfig{}, 0);
  testing::TerminalAppHandle app_{state_};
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

// The sign-in starts the program the readiness check finds, a configured one first, even when
// it lies outside PATH and every search folder: the check says "not signed in" and offers the
// sign-in, so the sign-in must reach the same program. A configured path that names no regular
// file is no agent for either, even when one of that name is on PATH.
TEST_F(AgentCommands, SignInStartsTheProgramTheReadinessCheckFinds) {
  struct Case {
    AgentProvider provider;
    // What names the program: the settings' path of the agent, or the MCODE_BIN variable.
    std::string RelayConfig::*setting;
    std::vector<std::string> login_args;
  };
  const Case cases[] = {
      {AgentProvider::codex, &RelayConfig::codex_bin, {"login"}},
      {AgentProvider::kimi, &RelayConfig::kimi_bin, {"login"}},
      {AgentProvider::claude, &RelayConfig::claude_bin, {"auth", "login"}},
      {AgentProvider::mcode, nullptr, {"login"}},
  };
  const auto record = tmp_ / "terminal-args";
  testing::write_recording_terminal(bin(), record);
  for (const Case& c : cases) {
    const std::string name(agent_provider_name(c.provider));
    SCOPED_TRACE(name);
    // A usable version that is not signed in: every sign-in probe fails against it.
    const auto program = tmp_ / "elsewhere" / name / "agent-program";
    testing::write_program(program, "[ \"$1\" = --version ] && echo 99.0.0 && exit 0\nexit 1\n");
    // One of the agent's own name on PATH, which only a look-up by name would find.
    testing::write_program(bin() / name, "exit 1\n");
    const auto configure = [&](const std::string& path) {
      RelayConfig config;
      if (c.setting != nullptr)
        config.*c.setting = path;
      else
        env_.set("MCODE_BIN", path);
      return config;
    };

    std::filesystem::remove(record);
    RelayConfig config = configure(program.string());
    EXPECT_EQ(agents::check_agent_availability(config, c.provider).status,
              AgentReadiness::not_logged_in);
    auto answer = open_agent_login_command(app_, config, c.provider);
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    ASSERT_TRUE(testing::wait_for_file(record));
    std::vector<std::string> expected = {"-e", program.string()};
    expected.insert(expected.end(), c.login_args.begin(), c.login_args.end());
    EXPECT_EQ(testing::read_lines(record), expected);

    for (const auto& wrong : {tmp_ / "elsewhere" / name, tmp_ / "elsewhere" / "missing"}) {
      SCOPED_TRACE(wrong);
      config = configure(wrong.string());
      EXPECT_EQ(agents::check_agent_availability(config, c.provider).status,
                AgentReadiness::not_installed);
      auto refused = open_agent_login_command(app_, config, c.provider);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error_text(), "quellora:agent_login_failed");
    }
    env_.unset("MCODE_BIN");
  }
}

}  // namespace
}  // namespace quellora
