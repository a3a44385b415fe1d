#include <sys/stat.h>

#include "relay/relay_launch.h"
#include "relay_fixture.h"

namespace quellora::testing {
namespace {

class Launch : public RelayFixture {
 protected:
  // The hooks may hold references to locals of the test body, which are gone by now, so they are
  // cleared before the base class does its own teardown.
  void TearDown() override {
    set_agent_search_dirs_provider(nullptr);
    set_before_spawn_hook_for_testing(nullptr);
    RelayFixture::TearDown();
    ::unsetenv("LD_LIBRARY_PATH");
    ::unsetenv("LD_PRELOAD");
  }
};

// Also true for a process that has exited but has not been waited for, so false means ended and
// reaped.
bool proc_exists(int pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

TEST_F(Launch, GivesTheRelayItsCommandLineFolderAndEnvironment) {
  const auto tools = home / "tools/bin";
  std::filesystem::create_directories(tools);
  write_file(tools / "codex", "");
  ASSERT_TRUE(store_browser_content_key(kDeviceId, kClientB, kKeyB).ok());
  RelayConfig c = config;
  c.codex_bin = (tools / "codex").string();
  c.state_path = (home / "state/deep/relay-outbox.json").string();
  // B stands before A on purpose: RELAY_BROWSER_KEYS must follow the order of the configuration,
  // not that of the ids or of the key storage.
  c.browser_ids = {kClientB, kClientA};
  set_config(c);
  const std::string local_bin = (home / ".local/bin").string();
  // The codex folder comes last here and with a trailing slash, yet it leads the expected PATH
  // without one: the folder of codex_bin goes first, and this entry is dropped as its duplicate.
  set_agent_search_dirs_provider([&] {
    return std::vector<std::string>{local_bin, "/usr/local/bin", tools.string() + "/"};
  });
  ::setenv("PKG_EXECPATH", "/snapshot/app", 1);
  ::setenv("PATH", "/usr/bin::relative/bin:/bin:/usr/bin/:/usr/local/bin", 1);
  ::setenv("LD_LIBRARY_PATH", ":/usr/local/lib:.", 1);
  ::setenv("LD_PRELOAD", "./relay-planted.so", 1);
  script("touch ready\n");

  auto started = ensure_relay_running(*app, state, false);
  ASSERT_TRUE(started.ok()) << started.error_text();
  EXPECT_EQ(started->phase, RelayPhase::starting);
  const auto inv = invocation(1);
  EXPECT_EQ(inv["argv"], (nlohmann::json{fake_relay_path().string(), "relay"}));
  EXPECT_EQ(inv["cwd"], workspace.string());
  EXPECT_EQ(started->pid, inv["pid"].get<std::uint32_t>());

  const auto& env = inv["env"];
  // Absent and empty are different results here: the inherited "/snapshot/app" has to be replaced
  // by an empty value, not just removed.
  EXPECT_TRUE(env.contains("PKG_EXECPATH"));
  EXPECT_EQ(env["PKG_EXECPATH"], "");
  EXPECT_EQ(env["NODE_USE_SYSTEM_CA"], "1");
  EXPECT_EQ(env["RELAY_SERVER_URL"], "https://quellora.app");
  EXPECT_EQ(env["RELAY_DEVICE_ID"], kDeviceId);
  EXPECT_EQ(env["RELAY_DEVICE_TOKEN"], kToken);
  EXPECT_EQ(env["RELAY_BROWSER_KEYS"], std::string(R"([{"browser_id":")") + kClientB +
                                           R"(","e2ee_key":")" + kKeyB + R"("},{"browser_id":")" +
                                           kClientA + R"(","e2ee_key":")" + kKeyA + R"("}])");
  EXPECT_EQ(env["RELAY_ATTACHMENT_STORE_PATH"],
            (data / (std::string("relay-attachments-") + kDeviceId + ".sqlite3")).string());
  EXPECT_EQ(env["RELAY_ATTACHMENT_STORE_KEY"].get<std::string>().size(), 43u);
  EXPECT_EQ(env["RELAY_ADAPTER"], "multi");
  EXPECT_EQ(env["RELAY_DESKTOP_VERSION"], "0.3.34");
  EXPECT_EQ(env["RELAY_PERFORMANCE_DIAGNOSTICS"], "1");
  EXPECT_EQ(env["RELAY_DEFAULT_PROVIDER"], "codex");
  EXPECT_EQ(env["RELAY_WORKSPACE"], workspace.string());
  // Gathered order kept, the user's order of /usr/bin before /bin kept, duplicates (also with a
  // trailing slash) dropped, empty and relative entries dropped.
  EXPECT_EQ(env["PATH"],
            tools.string() + ":" + local_bin + ":/usr/local/bin:/usr/sbin:/sbin:/usr/bin:/bin");
  EXPECT_EQ(env["RELAY_STATE_PATH"], c.state_path);
  // The test never makes this folder; the launch creates the missing parents of the state file.
  EXPECT_TRUE(std::filesystem::is_directory(home / "state/deep"));
  EXPECT_EQ(env["CODEX_BIN"], c.codex_bin);
  EXPECT_FALSE(env.contains("KIMI_BIN"));
  EXPECT_FALSE(env.contains("CLAUDE_BIN"));
  EXPECT_EQ(env["QUELLORA_FAKE_RELAY_DIR"], control.string());  // the rest is inherited
  // The Relay runs in the working folder: the loader gets nothing that names it.
  EXPECT_EQ(env["LD_LIBRARY_PATH"], "/usr/local/lib");
  // The loader takes an empty or relative entry from the current folder, which is the workspace.
  // Of ":/usr/local/lib:." only the middle entry is left, and the preload, a single relative path,
  // leaves nothing, so the variable goes altogether.
  EXPECT_FALSE(env.contains("LD_PRELOAD"));

  EXPECT_EQ(events(), (std::vector<std::string>{"start_requested", "sidecar_environment_sanitized",
                                                "spawned"}));
  const auto spawned = lifecycle().back();
  EXPECT_EQ(spawned["generation"], 1);
  EXPECT_EQ(spawned["relay_pid"], inv["pid"]);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"quellora:relay_starting", "quellora:relay_started"}));
}

TEST_F(Launch, OptionalVariablesAreAbsentWhenUnset) {
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  const auto env = invocation(1)["env"];
  for (const char* name : {"RELAY_STATE_PATH", "CODEX_BIN", "KIMI_BIN", "CLAUDE_BIN"})
    EXPECT_FALSE(env.contains(name)) << name;
  EXPECT_EQ(env["PKG_EXECPATH"], "");
  EXPECT_EQ(env["PATH"], "/usr/sbin:/sbin:/usr/bin:/bin");
  // Emptying PKG_EXECPATH and adding the two sbin folders to PATH do not count as sanitizing. This
  // test sets no loader variable and its PATH has only absolute entries, so there is nothing to
  // report.
  EXPECT_EQ(count_event("sidecar_environment_sanitized"), 0);
}

TEST_F(Launch, AFolderWithAColonFallsBackToTheHostPath) {
  // A colon separates the entries of PATH and cannot be escaped, so this folder would be read as
  // "/home/a" and "b/.local/bin". The whole gathered list is given up for the host's PATH, which
  // still loses its empty entry.
  set_agent_search_dirs_provider([] { return std::vector<std::string>{"/home/a:b/.local/bin"}; });
  ::setenv("PATH", "/opt/x::/usr/bin", 1);
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  EXPECT_EQ(invocation(1)["env"]["PATH"], "/opt/x:/usr/bin");
}

// One way to make a start fail: arrange spoils the vault or the copy of the configuration, and
// code is the error expected in the result, the record and the log.
struct PreflightCase {
  const char* name;
  std::function<void(RelayFixture&, RelayConfig&)> arrange;
  const char* code;
};

class PreflightTable : public Launch {};

TEST_F(PreflightTable, EachFailingCheckGivesItsCodeAndSpawnsNothing) {
  const std::vector<PreflightCase> cases = {
      {"upper-case client id",
       [](RelayFixture&, RelayConfig& c) {
         c.browser_ids = {"web_ABCDEF00000000000000000000000001"};
       },
       "quellora:browser_pairing_required"},
      // The settings check refuses a repeated id before the client check sees it.
      {"same client twice",
       [](RelayFixture&, RelayConfig& c) {
         c.browser_ids = {kClientA, kClientA};
       },
       "quellora:settings_invalid"},
      {"two clients share a key",
       [](RelayFixture&, RelayConfig& c) {
         ASSERT_TRUE(store_browser_content_key(kDeviceId, kClientB, kKeyA).ok());
         c.browser_ids = {kClientA, kClientB};
       },
       "quellora:browser_pairing_required"},
      {"client without a key",
       [](RelayFixture&, RelayConfig& c) {
         // Only client A's key is put into the fresh vault, so B is a valid client whose key
         // cannot be read.
         c.browser_ids = {kClientA, kClientB};
       },
       "quellora:credential_access_failed"},
      {"no device token",
       [](RelayFixture&, RelayConfig&) {
         ASSERT_TRUE(remove_device_secret(SecretKind::device_token, kDeviceId).ok());
       },
       "quellora:relay_credentials_missing"},
      {"no clients", [](RelayFixture&, RelayConfig& c) { c.browser_ids.clear(); },
       "quellora:browser_pairing_required"},
      {"missing workspace",
       [](RelayFixture& f, RelayConfig& c) { c.workspace = (f.home / "gone").string(); },
       "quellora:workspace_invalid"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // A fresh vault and record for each case.
    std::filesystem::remove_all(vault_dir);
    std::filesystem::create_directories(vault_dir);
    // The events are compared as a whole list below, so those of earlier cases must not be left in
    // the folder.
    std::filesystem::remove_all(logs);
    reset_secret_vault_for_testing();
    ASSERT_TRUE(open_secret_vault(data).ok());
    ASSERT_TRUE(store_device_token(kDeviceId, kToken).ok());
    ASSERT_TRUE(store_browser_content_key(kDeviceId, kClientA, kKeyA).ok());
    {
      std::lock_guard<std::mutex> lock(state->runtime_mutex);
      // The case before ended in the error phase with its own code. Without this reset the checks
      // below could pass on what it left.
      state->runtime.phase = RelayPhase::stopped;
      state->runtime.last_error.reset();
    }
    RelayConfig c = config;
    // Runs after the vault is filled, because some cases remove the token or add a key, and before
    // replace_config, which puts the changed copy into use.
    test_case.arrange(*this, c);
    state->replace_config(c);

    auto result = ensure_relay_running(*app, state, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), test_case.code);
    EXPECT_EQ(invocation_count(), 0);
    EXPECT_EQ(phase(), RelayPhase::error);
    EXPECT_EQ(snap().last_error, test_case.code);
    EXPECT_EQ(log_messages().back(), test_case.code);
    EXPECT_EQ(events(), (std::vector<std::string>{"start_requested", "preflight_failed"}));
  }
}

TEST_F(Launch, TheOlderRelayCheckRunsUnlessTestModeIsExactlyOne) {
  // A process whose command line names the older script-started Relay.
  SpawnOptions legacy;
  legacy.program = "/bin/sh";
  // The ":" after the sleep keeps the shell from replacing itself with sleep, which would lose the
  // command line. The last two arguments become $0 and $1 of the shell; the script ignores them,
  // and they serve only to be seen in the process list.
  legacy.args = {"-c", "sleep 60; :", "/relay/cli.mjs", "relay"};
  auto older = ChildProcess::spawn(legacy);
  ASSERT_TRUE(older.ok());

  // Only the exact text "1" skips the check; a value that merely reads as true or as 1 does not.
  for (const char* mode : {"true", "01"}) {
    SCOPED_TRACE(mode);
    ::setenv("TAMBRIX_TEST_MODE", mode, 1);
    auto refused = ensure_relay_running(*app, state, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(), "quellora:relay_legacy_process");
    EXPECT_EQ(invocation_count(), 0);
  }

  ::setenv("TAMBRIX_TEST_MODE", "1", 1);
  // The older process is still running, so this start succeeds only because the check is skipped.
  auto started = ensure_relay_running(*app, state, false);
  ASSERT_TRUE(started.ok()) << started.error_text();
  invocation(1);
}

TEST_F(Launch, AStopWhileTheRunIsPreparedCancelsItWithoutASpawn) {
  // The stop is called from inside the start, after the preparation and just before the spawn, so
  // the moment is exact and no timing is involved.
  set_before_spawn_hook_for_testing([&](std::uint64_t) {
    auto stopped = stop_relay_process(*app, *state);
    ASSERT_TRUE(stopped.ok());
    EXPECT_EQ(stopped->phase, RelayPhase::stopped);
  });
  auto result = ensure_relay_running(*app, state, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_text(), "quellora:relay_start_failed");
  EXPECT_EQ(phase(), RelayPhase::stopped);
  // The start opened generation 1 and the stop moved it on to 2, so the prepared run is no longer
  // the current one.
  EXPECT_EQ(state->runtime.generation, 2u);
  EXPECT_EQ(invocation_count(), 0);
  EXPECT_EQ(count_event("spawned"), 0);
  // A cancelled start is not a failed one: the caller gets an error, but the phase stays stopped
  // and no failure is recorded.
  EXPECT_EQ(count_event("start_failed"), 0);
}

TEST_F(Launch, ASpawnFailureMarksTheRunFailed) {
  app->set_relay_executable(home / "missing/quellora-core");
  auto result = ensure_relay_running(*app, state, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_text(), "quellora:relay_start_failed");
  EXPECT_EQ(phase(), RelayPhase::error);
  EXPECT_FALSE(snap().pid.has_value());
  // The preflight passes, as it does not notice the missing executable; the failure comes at the
  // spawn, hence start_failed instead of preflight_failed.
  EXPECT_EQ(events(), (std::vector<std::string>{"start_requested", "start_failed"}));
  EXPECT_EQ(log_messages().back(), "quellora:relay_start_failed");
}

TEST_F(Launch, TheRunsProcessIsGoneAfterItsStop) {
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  // Read while the run is alive, since the record gives no pid after a stop.
  const int pid = invocation(1)["pid"];
  ASSERT_TRUE(stop_relay_process(*app, *state).ok());
  // The process may have ended and still await its reaping, in which case its /proc entry would
  // remain, so the monitors are given time to finish first.
  ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  EXPECT_FALSE(proc_exists(pid));
}

}  // namespace
}  // namespace quellora::testing
