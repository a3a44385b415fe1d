// Test set-up for the agent checks: a private HOME, a bin folder as the whole PATH where the
// scriptable fake agent is linked under agents' names, the machine's fixed agent folders moved
// into the test's own folder (so no agent this machine has is found), and the environment
// restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/file_util.h"
#include "support/temp_dir.h"
#include "unit/core/scoped_env.h"

namespace quellora::testing {

class FakeAgents : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(script_dir());
    env.set("HOME", home().string());
    env.set("USERPROFILE", std::nullopt);
    env.set("PATH", bin().string());
    env.set("TAMBRIX_TEST_MODE", "1");
    env.set("TAMBRIX_TEST_AGENT_SYSTEM_ROOT", machine().string());
    env.set("FAKE_AGENT_DIR", script_dir().string());
    for (const char* name :
         {"MCODE_BIN", "MCODE_INSTALL_DIR", "KIMI_API_KEY", "KIMI_CODE_API_KEY", "KIMI_CODE_HOME"})
      env.set(name, std::nullopt);
  }

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path bin() const { return root / "bin"; }
  std::filesystem::path script_dir() const { return root / "script"; }
  // Stands in for "/" where the look-up visits the machine's own fixed folders.
  std::filesystem::path machine() const { return root / "machine"; }

  // Links the fake agent as `name` in `folder` (the bin folder by default).
  std::filesystem::path install(const std::string& name,
                                std::optional<std::filesystem::path> folder = std::nullopt) {
    const auto where = folder.value_or(bin());
    std::filesystem::create_directories(where);
    std::filesystem::create_directories(script_dir() / name);
    std::filesystem::create_symlink(FAKE_AGENT_PROGRAM, where / name);
    return where / name;
  }
  // What the agent `name` does for the arguments `key` ("--version", "auth_status", "acp").
  void answer(const std::string& name, const std::string& key, const std::string& suffix,
              const std::string& content) {
    std::filesystem::create_directories(script_dir() / name);
    write_file(script_dir() / name / (key + "." + suffix), content);
  }
  std::string calls(const std::string& name) const {
    return read_file(script_dir() / name / "calls");
  }

  TempDir root;
  ScopedEnv env;
};

}  // namespace quellora::testing
