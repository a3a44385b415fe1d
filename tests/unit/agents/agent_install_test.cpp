#include "agents/agent_install.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_agents.h"
#include "support/growing_limit.h"
#include "support/wait_until.h"

namespace quellora::agents {
namespace {

using quellora::testing::FakeAgents;
using quellora::testing::read_file;
using quellora::testing::write_file;

class Install : public FakeAgents {
 protected:
  // A fake installer tool (curl or npm) in its own folder on PATH: it records its arguments
  // and runs `body`.
  void tool(const std::string& name, const std::string& body) {
    const auto folder = root / "tools";
    std::filesystem::create_directories(folder);
    write_file(folder / name, "#!/bin/sh\necho \"$@\" >> \"" + (root / "tools.log").string() +
                                  "\"\n" + body + "\n");
    std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
    env.set("PATH", bin().string() + ":" + folder.string() + ":/usr/bin:/bin");
  }
  // What the install puts in place: the fake agent under `name`, answering `version`.
  std::string installs(const std::string& name, const std::string& version) {
    answer(name, "--version", "out", version);
    return "ln -s '" + std::string(FAKE_AGENT_PROGRAM) + "' '" + (bin() / name).string() + "'";
  }
  RelayConfig config;
};

TEST_F(Install, NpmPackageInstallsAndIsChecked) {
  tool("npm", installs("zcode", "zcode-runtime 0.16.5"));
  auto got = install_agent_task(config, AgentProvider::zcode);
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got->status, AgentReadiness::ready);
  EXPECT_EQ(read_file(root / "tools.log"), "install -g zcode-app-cli@3.11.2-22\n");
}

TEST_F(Install, ScriptThroughCurlAndNotSignedInStillCounts) {
  // The fake curl prints an install script that the shell pipeline runs.
  tool("curl", "echo \"" + installs("claude", "2.1.177") + "\"");
  answer("claude", "auth_status", "out", "Not logged in");
  auto got = install_agent_task(config, AgentProvider::claude);
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got->status, AgentReadiness::not_logged_in);
  EXPECT_EQ(read_file(root / "tools.log"), "-fsSL https://claude.ai/install.sh\n");
}

TEST_F(Install, FailuresCollapseIntoOneCode) {
  struct Case {
    const char* name;
    std::string npm;  // empty: no npm on PATH at all
  };
  const Case cases[] = {
      {"npm missing", ""},
      {"npm fails", "exit 1"},
      {"installed but outdated", installs("opencode", "1.0.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(bin() / "opencode");
    std::filesystem::remove_all(root / "tools");
    // Without a fake npm nothing on PATH provides one (the machine's own is left out).
    env.set("PATH", bin().string());
    if (!c.npm.empty()) tool("npm", c.npm);
    auto got = install_agent_task(config, AgentProvider::opencode);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(), "quellora:agent_install_failed");
  }
}

TEST_F(Install, HungInstallIsKilledAtTheLimit) {
  tool("npm", "exec sleep 600");
  const auto start = std::chrono::steady_clock::now();
  auto got = install_agent_task(config, AgentProvider::opencode, std::chrono::milliseconds(300));
  EXPECT_EQ(got.error_text(), "quellora:agent_install_failed");
  // Killed, not waited for: the installer would have run for ten minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
}

TEST_F(Install, AtTheLimitTheWholePipelineEnds) {
  // The fake curl hands the pipeline's shell an installer that starts a download of its own
  // and waits for it: the installer and its download must end too, not only the outer shell.
  const std::string pids = (root / "pids").string();
  tool("curl", "echo 'sleep 600 & echo $! >> " + pids + "; echo $$ >> " + pids + "; wait'");
  // Once killed they belong to whoever reaps orphans; gone from /proc means reaped.
  const auto alive = [](pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
  };
  EXPECT_TRUE(quellora::testing::reached_within_a_growing_limit(
      std::chrono::seconds(2),
      [&](std::chrono::milliseconds limit) {
        std::filesystem::remove(root / "pids");
        auto got = install_agent_task(config, AgentProvider::claude, limit);
        EXPECT_EQ(got.error_text(), "quellora:agent_install_failed");
        std::vector<pid_t> started;
        std::istringstream lines(read_file(root / "pids"));
        for (std::string line; std::getline(lines, line);) started.push_back(std::stoi(line));
        for (pid_t pid : started) {
          quellora::testing::wait_until([&] { return !alive(pid); }, std::chrono::seconds(60));
          EXPECT_FALSE(alive(pid)) << pid;
        }
        return started.size() == 2;  // else killed before the installer was under way
      }))
      << "the installer never got as far as its download";
}

// The install's shell looks up curl, bash and npm by PATH. Programs of those names planted in
// the host's working folder never run, whatever relative or empty entries PATH holds: the
// absolute folders' programs do.
TEST_F(Install, ProgramsPlantedInTheWorkingFolderNeverRun) {
  tool("curl", "echo \"" + installs("claude", "2.1.177") + "\"");
  tool("npm", installs("opencode", "1.18.29"));
  answer("claude", "auth_status", "out", "Logged in");
  quellora::testing::TempDir work;
  for (const auto& folder : {work.path(), work / "rel"}) {
    std::filesystem::create_directories(folder);
    for (const char* name : {"curl", "bash", "npm"}) {
      write_file(folder / name, "#!/bin/sh\ntouch \"$0.ran\"\nexit 1\n");
      std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
    }
  }
  const std::string absolute = bin().string() + ":" + (root / "tools").string() + ":/usr/bin:/bin";
  const std::string paths[] = {".:" + absolute, ":" + absolute, "rel:" + absolute,
                               bin().string() + "::" + (root / "tools").string() + ":/usr/bin"};
  const auto saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(work.path());
  for (const std::string& path : paths) {
    for (const AgentProvider provider : {AgentProvider::claude, AgentProvider::opencode}) {
      SCOPED_TRACE("PATH=" + path + ", " + std::string(agent_provider_name(provider)));
      std::filesystem::remove(bin() / agent_provider_name(provider));
      env.set("PATH", path);
      auto got = install_agent_task(config, provider);
      EXPECT_TRUE(got.ok()) << got.error_text();
      for (const auto& folder : {work.path(), work / "rel"})
        for (const char* name : {"curl", "bash", "npm"})
          EXPECT_FALSE(std::filesystem::exists(folder / (std::string(name) + ".ran")))
              << (folder / name);
    }
  }
  std::filesystem::current_path(saved_cwd);
}

TEST(SignIn, CommandsAsArgumentVectors) {
  EXPECT_EQ(sign_in_command(AgentProvider::claude),
            (std::vector<std::string>{"claude", "auth", "login"}));
  EXPECT_EQ(sign_in_command(AgentProvider::zcode), (std::vector<std::string>{"zcode"}));
  EXPECT_EQ(sign_in_command(AgentProvider::opencode),
            (std::vector<std::string>{"opencode", "auth", "login"}));
}

}  // namespace
}  // namespace quellora::agents
