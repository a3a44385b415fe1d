#include <gtest/gtest.h>

#include "core/app_folders.h"
#include "core/user_folders.h"
#include "unit/core/scoped_env.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

TEST(Folders, DataAndDiagnosticsFollowTheBaseDirectoryRules) {
  struct Case {
    const char* name;
    std::optional<std::string> data_home;
    std::optional<std::string> state_home;
    const char* data;
    const char* logs;
  } cases[] = {
      {"defaults", std::nullopt, std::nullopt, "/h/.local/share/app.quellora.desktop",
       "/h/.local/state/app.quellora.desktop/logs"},
      {"set", "/x/data", "/x/state", "/x/data/app.quellora.desktop",
       "/x/state/app.quellora.desktop/logs"},
      {"empty means unset", "", "", "/h/.local/share/app.quellora.desktop",
       "/h/.local/state/app.quellora.desktop/logs"},
      {"relative is ignored", "data", "state", "/h/.local/share/app.quellora.desktop",
       "/h/.local/state/app.quellora.desktop/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv env;
    env.set("HOME", "/h");
    if (c.data_home)
      env.set("XDG_DATA_HOME", *c.data_home);
    else
      env.unset("XDG_DATA_HOME");
    if (c.state_home)
      env.set("XDG_STATE_HOME", *c.state_home);
    else
      env.unset("XDG_STATE_HOME");
    EXPECT_EQ(app_data_dir(), fs::path(c.data));
    EXPECT_EQ(diagnostics_dir(), fs::path(c.logs));
  }
}

TEST(Folders, HomeFallsBackToThePasswordDatabase) {
  testing::ScopedEnv env;
  env.set("HOME", "/from/env");
  EXPECT_EQ(home_dir(), fs::path("/from/env"));
  for (const char* unusable : {"", "relative"}) {
    env.set("HOME", unusable);
    auto home = home_dir();
    // Whatever the database says, it is never the unusable value.
    if (home) {
      EXPECT_EQ(home->string().front(), '/');
    }
  }
}

TEST(Folders, WorkingFolderAndProbedFolders) {
  EXPECT_EQ(default_workspace_dir("/home/ana"), fs::path("/home/ana/Quellora"));
  EXPECT_EQ(user_folder_candidates(fs::path("/home/ana")),
            std::vector<fs::path>{fs::path("/home/ana/Documents")});
  EXPECT_TRUE(user_folder_candidates(std::nullopt).empty());
}

}  // namespace
}  // namespace quellora
