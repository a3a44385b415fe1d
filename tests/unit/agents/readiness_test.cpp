/*
 * Runs the readiness check against scripted programs and compares the status and version it
 * reports. The check works in stages: find the program, run it with --version, compare the result
 * with the agent's minimum and, for agents such as codex, claude and mcode, ask about the sign-in;
 * a failure at one stage decides the status. Answers written for the fake agent stay in force
 * until a test overwrites them, so the order of steps within a test matters. The last tests cover
 * the timed run and the JSON form on their own.
 */
#include "agents/readiness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "agents/availability_json.h"
#include "agents/timed_run.h"
#include "fake_agents.h"

namespace quellora::agents {
namespace {

using quellora::testing::FakeAgents;
using quellora::testing::write_file;

class Readiness : public FakeAgents {
 protected:
  // Passes the config as it stands at the moment of the call, so a test can change a path between
  // two checks.
  AgentAvailability check(AgentProvider provider) {
    return check_agent_availability(config, provider);
  }
  RelayConfig config;
};

TEST_F(Readiness, StatesFromVersionOutput) {
  struct Case {
    const char* name;
    AgentProvider provider;
    std::string out, err, code;
    AgentReadiness status;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"equal to the minimum, no probe", AgentProvider::opencode, "opencode 1.18.29\n", "", "0",
       AgentReadiness::ready, "1.18.29"},
      {"one below the minimum", AgentProvider::opencode, "1.18.28", "", "0",
       AgentReadiness::outdated, "1.18.28"},
      {"version only on standard error", AgentProvider::opencode, "", "v 2.0.0\n", "0",
       AgentReadiness::ready, "2.0.0"},
      {"non-zero exit despite a version", AgentProvider::opencode, "9.9.9", "", "1",
       AgentReadiness::broken, std::nullopt},
      {"no three-part version", AgentProvider::opencode, "v1.2 and 1..2.3", "", "0",
       AgentReadiness::broken, std::nullopt},
      {"runtime line wins", AgentProvider::zcode, "zcode 3.11.2\n  zcode-runtime 0.16.5\r\n", "",
       "0", AgentReadiness::ready, "0.16.5"},
      {"runtime line below the minimum", AgentProvider::zcode,
       "zcode 3.11.2\n\tzcode-runtime 0.16.4\n", "", "0", AgentReadiness::outdated, "0.16.4"},
      {"no runtime line", AgentProvider::zcode, "zcode-runtime-less 3.11.2\n", "", "0",
       AgentReadiness::ready, "3.11.2"},
      {"first qualifying run, leading zeros kept", AgentProvider::opencode, "3.1 and 01.20.30.4",
       "", "0", AgentReadiness::ready, "01.20.30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name(agent_provider_name(c.provider));
    // Several rows share one agent, and create_symlink throws if the link is already there.
    if (!std::filesystem::exists(bin() / name)) install(name);
    answer(name, "--version", "out", c.out);
    answer(name, "--version", "err", c.err);
    answer(name, "--version", "code", c.code);
    const AgentAvailability got = check(c.provider);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.version, c.version);
    EXPECT_EQ(got.minimum_version, minimum_version(c.provider));
  }
}

TEST_F(Readiness, SignInDecidesBetweenReadyAndNotLoggedIn) {
  install("codex");
  answer("codex", "--version", "out", "codex-cli 0.143.0\n");
  EXPECT_EQ(check(AgentProvider::codex).status, AgentReadiness::ready);
  // Only the exit code of the login status call changes, so that alone turns ready into
  // not_logged_in; the version is still reported.
  answer("codex", "login_status", "code", "1");
  const AgentAvailability got = check(AgentProvider::codex);
  EXPECT_EQ(got.status, AgentReadiness::not_logged_in);
  EXPECT_EQ(got.version, "0.143.0");

  install("claude");
  answer("claude", "--version", "out", "2.1.177 (Claude Code)\n");
  // The note would count as signed in if the output were searched as text, so this passes only if
  // the JSON member decides.
  answer("claude", "auth_status", "out", "{\"loggedIn\": false, \"note\": \"logged in\"}");
  EXPECT_EQ(check(AgentProvider::claude).status, AgentReadiness::not_logged_in);
}

TEST_F(Readiness, MissingAndConfiguredPaths) {
  EXPECT_EQ(check(AgentProvider::codex).status, AgentReadiness::not_installed);
  EXPECT_EQ(check(AgentProvider::codex).version, std::nullopt);

  install("codex");
  answer("codex", "--version", "out", "0.143.0");
  // codex is on PATH by now, so not_installed here shows that a wrong configured path does not
  // fall back to the search.
  config.codex_bin = (root / "missing").string();
  EXPECT_EQ(check(AgentProvider::codex).status, AgentReadiness::not_installed);
  config.codex_bin = root.path().string();  // a folder
  EXPECT_EQ(check(AgentProvider::codex).status, AgentReadiness::not_installed);
  config.codex_bin = (bin() / "codex").string();
  EXPECT_EQ(check(AgentProvider::codex).status, AgentReadiness::ready);

  // The standalone install in the home folder comes before the search.
  const auto standalone = home() / ".codex/packages/standalone/current/bin";
  std::filesystem::create_directories(standalone);
  config.codex_bin.clear();
  // Each candidate prints its own version, which shows the one that was run: 0.100.0 and 0.100.1
  // are below the minimum of 0.143.0, and only the copy in the bin folder is new enough to be
  // ready.
  write_file(standalone / "codex", "#!/bin/sh\necho 0.100.0\n");
  std::filesystem::permissions(standalone / "codex", std::filesystem::perms::owner_all);
  EXPECT_EQ(check(AgentProvider::codex).status, AgentReadiness::outdated);
  // Then the places of the ChatGPT application, still before the search.
  std::filesystem::remove(standalone / "codex");
  const auto app = machine() / "Applications/ChatGPT.app/Contents/Resources";
  std::filesystem::create_directories(app);
  write_file(app / "codex", "#!/bin/sh\necho 0.100.1\n");
  std::filesystem::permissions(app / "codex", std::filesystem::perms::owner_all);
  EXPECT_EQ(check(AgentProvider::codex).version, "0.100.1");
  std::filesystem::remove(app / "codex");
  EXPECT_EQ(check(AgentProvider::codex).status, AgentReadiness::ready);

  // This folder is in no search list, so MCODE_BIN alone can lead to the program.
  install("mcode", root / "elsewhere");
  answer("mcode", "--version", "out", "0.5.5");
  // A good version is not enough for mcode: the exchange over acp must succeed too, so both
  // replies are scripted.
  answer("mcode", "acp", "init",
         R"({"id":1,"result":{"protocolVersion":1}})"
         "\n");
  answer("mcode", "acp", "list",
         R"({"id":2,"result":{"sessions":[]}})"
         "\n");
  env.set("MCODE_BIN", "");
  EXPECT_EQ(check(AgentProvider::mcode).status, AgentReadiness::not_installed);
  env.set("MCODE_BIN", (root / "elsewhere/mcode").string());
  EXPECT_EQ(check(AgentProvider::mcode).status, AgentReadiness::ready);
  env.set("MCODE_BIN", (root / "elsewhere/none").string());
  EXPECT_EQ(check(AgentProvider::mcode).status, AgentReadiness::not_installed);
  env.set("MCODE_BIN", std::nullopt);
  EXPECT_EQ(check(AgentProvider::mcode).status, AgentReadiness::not_installed);
}

TEST_F(Readiness, FoundWithoutExecutePermissionIsBroken) {
  write_file(bin() / "opencode", "#!/bin/sh\necho 9.9.9\n");
  // This replaces all permission bits. The look-up still finds the file but it cannot be started,
  // which is broken and not not_installed.
  std::filesystem::permissions(bin() / "opencode", std::filesystem::perms::owner_read);
  EXPECT_EQ(check(AgentProvider::opencode).status, AgentReadiness::broken);
}

TEST_F(Readiness, HungProgramIsKilledAndBroken) {
  install("opencode");
  answer("opencode", "--version", "sleep", "600");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check(AgentProvider::opencode).status, AgentReadiness::broken);
  // Killed, not waited for: the program would have slept for ten minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
}

TEST_F(Readiness, LargeOutputAndLingeringGrandchildDoNotStall) {
  install("opencode");
  // More than a pipe holds: read while the program runs, kept within bounds.
  answer("opencode", "--version", "out", "opencode 1.20.0\n" + std::string(300 * 1024, 'x'));
  auto run = run_with_timeout((bin() / "opencode").string(), {"--version"});
  ASSERT_TRUE(run.ok()) << run.error_text();
  EXPECT_LE(run->stdout_bytes.size(), kAgentOutputKept);
  // The version stands at the very front of the output, so whatever is dropped to stay within the
  // bound must come from behind it.
  EXPECT_EQ(check(AgentProvider::opencode).status, AgentReadiness::ready);

  // A background child keeps the pipes open for ten minutes; the answer comes when the agent
  // ends, long before that.
  write_file(script_dir() / "opencode" / "--version.out", "1.20.0\n");
  answer("opencode", "--version", "grandchild", "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check(AgentProvider::opencode).status, AgentReadiness::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
}

TEST(TimedRun, OutputTextAndErrors) {
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD; one space joins
  // the two streams.
  FinishedCommand done{"out\xff", "err", 0};
  EXPECT_EQ(combined_output_text(done), "out\xEF\xBF\xBD err");
  auto missing = run_with_timeout("/nonexistent/program", {});
  EXPECT_FALSE(missing.ok());
  // exit_succeeded takes the whole result, so a program that never started counts as a failure
  // without a test of ok() first.
  EXPECT_FALSE(exit_succeeded(missing));
  auto slow = run_with_timeout("/bin/sleep", {"10"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error_text(), "Agent status command timed out");
  // The shell ends itself by a signal. The run is complete, so it is ok, but it is no successful
  // exit: the two questions have to be asked separately.
  auto killed = run_with_timeout("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(exit_succeeded(killed));
}

TEST(AvailabilityJson, MemberOrderAndNullVersion) {
  // The text is compared, so the order of members counts; a plain nlohmann::json object would sort
  // its keys and put minimum_version first. An absent version is written as null and not left out.
  EXPECT_EQ(
      agent_availability_json(new_agent_availability(AgentProvider::claude,
                                                     AgentReadiness::outdated, "2.0.5", "2.1.177"))
          .dump(),
      R"({"provider":"claude","status":"outdated","version":"2.0.5","minimum_version":"2.1.177"})");
  EXPECT_EQ(
      agent_availability_list_json({new_agent_availability(
          AgentProvider::mcode, AgentReadiness::not_installed, std::nullopt, "0.5.5")}),
      R"([{"provider":"mcode","status":"not_installed","version":null,"minimum_version":"0.5.5"}])");
}

}  // namespace
}  // namespace quellora::agents
