#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "commands/command_bodies.h"
#include "core/state/app_state.h"
#include "core/vault/device_credentials.h"
#include "core/vault/secret_vault.h"
#include "process/child_process.h"
#include "process/run_process.h"
#include "relay/relay_child.h"
#include "support/fake_terminal.h"
#include "support/file_util.h"
#include "support/temp_dir.h"
#include "support/without_file_overrides.h"

namespace quellora {
namespace {

using testing::wait_for_file;
using testing::write_program;
using testing::write_recording_terminal;

// The fake handle with the folder picker and the terminal of the desktop: the picker answers
// what the test sets and records its title and start; the terminal is the real opener.
class DesktopApp : public testing::TerminalAppHandle {
 public:
  using TerminalAppHandle::TerminalAppHandle;
  Result<std::optional<std::filesystem::path>> pick_folder(
      const std::string& title, const std::optional<std::filesystem::path>& start) override {
    titles.push_back(title);
    starts.push_back(start);
    return picked;
  }
  Result<std::optional<std::filesystem::path>> picked = std::optional<std::filesystem::path>();
  std::vector<std::string> titles;
  std::vector<std::optional<std::filesystem::path>> starts;
};

class WorkingFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAMBRIX_TEST_MODE", "1", 1);
    setenv("TAMBRIX_SECRET_VAULT_DIR", (tmp_ / "vault").c_str(), 1);
    reset_secret_vault_for_testing();
    ASSERT_TRUE(open_secret_vault(tmp_.path()).ok());
    std::filesystem::create_directories(documents());
    app_.set_documents_dir(documents());
  }
  void TearDown() override { reset_secret_vault_for_testing(); }

  std::filesystem::path documents() const { return tmp_ / "Documents"; }
  void sign_in(std::optional<std::string> email) {
    RelayConfig config = state_->config_snapshot();
    config.device_id = "dev_1";
    config.account_email = std::move(email);
    state_->replace_config(config);
    auto vault = secret_vault();
    ASSERT_TRUE(vault.ok());
    ASSERT_TRUE(store_device_token(**vault, "dev_1", "token-1").ok());
  }
  bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(state_->logs_mutex);
    for (const auto& entry : state_->logs.entries())
      if (entry.message == text) return true;
    return false;
  }
  nlohmann::json last_status() {
    auto events = app_.events_named("relay-status");
    if (events.empty()) return nullptr;
    return nlohmann::json::parse(events.back().payload_json);
  }

  testing::TempDir tmp_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(RelayConfig{}, 0);
  DesktopApp app_{state_};
};

TEST_F(WorkingFolder, RequestNeedsAnAccountAndATokenFirst) {
  EXPECT_EQ(request_workspace_access_command(app_, state_).error_text(), "quellora:sign_in_failed");
  sign_in(std::nullopt);
  EXPECT_EQ(request_workspace_access_command(app_, state_).error_text(), "quellora:sign_in_failed");
  EXPECT_TRUE(app_.events_named("relay-status").empty());
  sign_in("");  // any e-mail text counts, the empty one too
  auto answer = request_workspace_access_command(app_, state_);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(*answer, "true");
}

TEST_F(WorkingFolder, RefusedDocumentsAreReportedAndRetried) {
  sign_in("a@b.example");
  // The probe runs on this thread (the fake's blocking work runs inline): as root, too, it
  // meets the refusal its owner would.
  testing::WithoutFileOverrides held_to_the_bits;
  ASSERT_TRUE(held_to_the_bits.bound());
  std::filesystem::permissions(documents(), std::filesystem::perms::none);
  auto answer = request_workspace_access_command(app_, state_);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(*answer, "false");
  EXPECT_TRUE(state_->file_access_limited.load());
  EXPECT_TRUE(logged("quellora:workspace_invalid"));
  EXPECT_EQ(last_status()["file_access_limited"], true);

  // Access given again: the retry probes (the flag is set) and clears it.
  std::filesystem::permissions(documents(), std::filesystem::perms::owner_all);
  EXPECT_EQ(*retry_file_access_command(app_, state_), "null");
  EXPECT_FALSE(state_->file_access_limited.load());
  EXPECT_EQ(last_status()["file_access_limited"], false);

  // A missing Documents folder is not a limit.
  std::filesystem::remove(documents());
  EXPECT_EQ(*request_workspace_access_command(app_, state_), "true");
}

TEST_F(WorkingFolder, RetrySendsTheControlLineToTheRunningRelay) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "cat > '" + (tmp_ / "stdin").string() + "'"};
  options.env = current_environment();
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.ok());
  std::shared_ptr<ChildProcess> process = std::move(child).value();
  {
    std::lock_guard<std::mutex> lock(state_->runtime_mutex);
    state_->runtime.child = std::make_shared<RelayChild>(process);
  }
  EXPECT_EQ(*retry_file_access_command(app_, state_), "null");
  process->close_stdin();
  while (process->next_event().kind != OutputEvent::Kind::terminated) {
  }
  EXPECT_EQ(testing::read_file(tmp_ / "stdin"), "quellora:retry_file_access\n");
  EXPECT_EQ(testing::read_file(tmp_ / "stdin").size(), 27u);

  // A Relay that no longer reads its input fails the retry.
  EXPECT_EQ(retry_file_access_command(app_, state_).error_text(), "quellora:workspace_invalid");
  std::lock_guard<std::mutex> lock(state_->runtime_mutex);
  state_->runtime.child.reset();
}

TEST_F(WorkingFolder, FolderPicker) {
  EXPECT_EQ(select_workspace_command(app_, state_, "", "de").error_text(),
            "quellora:language_failed");
  EXPECT_TRUE(app_.titles.empty());

  EXPECT_EQ(*select_workspace_command(app_, state_, "", "zh-CN"), "null");
  EXPECT_EQ(app_.titles.back(), "选择 Quellora 默认工作目录");
  EXPECT_EQ(app_.starts.back(), std::nullopt);

  app_.picked = std::optional<std::filesystem::path>("/home/u/Proj\xff\"");
  EXPECT_EQ(*select_workspace_command(app_, state_, "/home/u", "ar"),
            "\"/home/u/Proj\xEF\xBF\xBD\\\"\"");
  EXPECT_EQ(app_.starts.back(), std::filesystem::path("/home/u"));

  app_.picked = error_code("workspace_picker_failed");
  EXPECT_EQ(select_workspace_command(app_, state_, "", "en").error_text(),
            "quellora:workspace_picker_failed");
}

TEST_F(WorkingFolder, SignInOpensTheTerminalWithAnArgumentVector) {
  const auto bin = tmp_ / "bin";
  const auto record = tmp_ / "terminal-args";
  write_recording_terminal(bin, record);
  write_program(bin / "claude", "exit 0\n");
  const std::string old_path = getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  auto answer = open_agent_login_command(app_, state_->config_snapshot(), AgentProvider::claude);
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(*answer, "null");
  // The terminal is not waited for: wait for its record.
  ASSERT_TRUE(wait_for_file(record));
  // The program by its path, so the terminal looks nothing up.
  EXPECT_EQ(testing::read_lines(record),
            (std::vector<std::string>{"-e", (bin / "claude").string(), "auth", "login"}));
}

// The terminal runs the sign-in program it is given, as terminals do, with the environment the
// host hands on. Programs of the same names planted in the host's working folder never run,
// whatever relative or empty entries PATH holds.
TEST_F(WorkingFolder, SignInRunsNoProgramPlantedInTheWorkingFolder) {
  const auto bin = tmp_ / "bin";
  write_program(bin / "x-terminal-emulator",
                "[ \"$1\" = -e ] && shift\necho \"$1\" > \"$0.program\"\nexec \"$@\"\n");
  // The record appears whole: the test reads it as soon as it exists.
  write_program(bin / "kimi", "echo \"$*\" > \"$0.part\"\n/bin/mv \"$0.part\" \"$0.ran\"\n");
  const auto work = tmp_ / "work";
  for (const auto& folder : {work, work / "rel"})
    for (const char* name : {"kimi", "x-terminal-emulator"})
      write_program(folder / name, "touch \"$0.ran\"\n");
  const std::string absolute = bin.string() + ":/usr/bin:/bin";
  struct Case {
    std::string path;
    bool opened;
  };
  const Case cases[] = {
      {".:" + absolute, true},
      {":" + absolute, true},
      {"rel:" + absolute, true},
      {bin.string() + "::/usr/bin", true},
      {"", false},  // no folder at all: no terminal is found either
  };
  const std::string old_path = getenv("PATH");
  const auto saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(work);
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    std::filesystem::remove(bin / "kimi.ran");
    setenv("PATH", c.path.c_str(), 1);
    auto answer = open_agent_login_command(app_, state_->config_snapshot(), AgentProvider::kimi);
    setenv("PATH", old_path.c_str(), 1);
    if (c.opened) {
      ASSERT_TRUE(answer.ok()) << answer.error_text();
      ASSERT_TRUE(wait_for_file(bin / "kimi.ran"));
      EXPECT_EQ(testing::read_file(bin / "kimi.ran"), "login\n");
      EXPECT_EQ(testing::read_file(bin / "x-terminal-emulator.program"),
                (bin / "kimi").string() + "\n");
    } else {
      EXPECT_EQ(answer.error_text(), "quellora:agent_login_failed");
    }
    for (const auto& folder : {work, work / "rel"})
      for (const char* name : {"kimi", "x-terminal-emulator"})
        EXPECT_FALSE(std::filesystem::exists(folder / (std::string(name) + ".ran")))
            << (folder / name);
  }
  std::filesystem::current_path(saved_cwd);
}

}  // namespace
}  // namespace quellora
