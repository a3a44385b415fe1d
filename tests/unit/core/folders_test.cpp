/*
 * Checks how the application's folders are worked out from environment variables and from the
 * user-dirs.dirs file. Each test first puts HOME and the XDG variables it depends on into a known
 * state through ScopedEnv, then asks the folder functions, which read the environment at the time
 * of the call. The Documents tests also write real files below a temporary folder, since the
 * answer there depends on file content. A recurring rule is that an empty or relative value counts
 * as not set.
 */
#include <gtest/gtest.h>

#include "core/app_folders.h"
#include "core/user_folders.h"
#include "support/file_util.h"
#include "support/temp_dir.h"
#include "unit/core/scoped_env.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

TEST(Folders, DataAndDiagnosticsFollowTheBaseDirectoryRules) {
  // In the two optional fields, nullopt removes the variable while "" sets it to an empty text.
  // Both must lead to the same default below HOME, and so must a relative value such as "data",
  // which would otherwise depend on the current directory.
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
    // The logs folder hangs off the state directory, not the data directory: with /x/data and
    // /x/state set, data goes below the first and logs below the second.
    EXPECT_EQ(app_data_dir(), fs::path(c.data));
    EXPECT_EQ(diagnostics_dir(), fs::path(c.logs));
  }
}

TEST(Folders, HomeFallsBackToThePasswordDatabase) {
  testing::ScopedEnv env;
  env.set("HOME", "/from/env");
  EXPECT_EQ(home_dir(), fs::path("/from/env"));
  // Neither value is an absolute path, so home_dir() must look past HOME instead of returning it.
  for (const char* unusable : {"", "relative"}) {
    env.set("HOME", unusable);
    // The result depends on the machine's account entry and may be empty, so no fixed path can be
    // expected here; only a path that is present is checked for being absolute.
    auto home = home_dir();
    // Whatever the database says, it is never the unusable value.
    if (home) {
      EXPECT_EQ(home->string().front(), '/');
    }
  }
}

TEST(Folders, WorkingFolder) {
  EXPECT_EQ(default_workspace_dir("/home/ana"), fs::path("/home/ana/Quellora"));
}

// The Documents folder as `xdg-user-dir DOCUMENTS` reads it from the user-dirs.dirs that
// xdg-user-dirs-update writes, else ~/Documents.
TEST(Folders, DocumentsFollowTheUserDirsFile) {
  // The escaped case shows the unquoting rule: a backslash before a quote, dollar sign, backtick
  // or backslash is dropped, while the one in \f stays because f needs no escaping. When several
  // assignments are valid the last one wins, and an invalid one is skipped as if it were absent.
  struct Case {
    const char* name;
    std::optional<std::string> user_dirs;  // none: no file at all
    std::string expected;                  // "~" stands for the home folder
  } cases[] = {
      {"no file", std::nullopt, "~/Documents"},
      {"no entry", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "~/Documents"},
      {"localised under home", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "~/Dokumente"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/shared docs/\"\n", "/srv/shared docs"},
      {"escaped characters", "XDG_DOCUMENTS_DIR=\"$HOME/a \\\"b\\\" \\$c \\`d\\` \\\\e \\f\"\n",
       "~/a \"b\" $c `d` \\e \\f"},
      {"the home folder itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "~"},
      {"comments, blanks, CRLF and the last assignment",
       "# written by xdg-user-dirs-update\r\n\tXDG_DOCUMENTS_DIR=\"$HOME/First\"\r\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Second\"  # kept\r\n",
       "~/Second"},
      {"an odd later line does not undo a good one",
       "XDG_DOCUMENTS_DIR=\"$HOME/Good\"\nXDG_DOCUMENTS_DIR=\"relative\"\n", "~/Good"},
      // What the file's format does not allow falls back: a relative path, another variable, a
      // command, no quotes, spaces around "=", no closing quote, text after the value.
      {"relative", "XDG_DOCUMENTS_DIR=\"Dokumente\"\n", "~/Documents"},
      {"another variable", "XDG_DOCUMENTS_DIR=\"$HOMEDIR/x\"\n", "~/Documents"},
      {"a later expansion", "XDG_DOCUMENTS_DIR=\"$HOME/$USER\"\n", "~/Documents"},
      {"a command", "XDG_DOCUMENTS_DIR=\"$HOME/`id`\"\n", "~/Documents"},
      {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/x\n", "~/Documents"},
      {"spaces around =", "XDG_DOCUMENTS_DIR = \"$HOME/x\"\n", "~/Documents"},
      {"unterminated", "XDG_DOCUMENTS_DIR=\"$HOME/x\n", "~/Documents"},
      {"text after the value", "XDG_DOCUMENTS_DIR=\"$HOME/x\"y\n", "~/Documents"},
      {"another folder's entry", "XDG_DOCUMENTS_DIRS=\"$HOME/x\"\n", "~/Documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a home of its own, so a user-dirs.dirs written for one case cannot answer for
    // the next. That matters most for "no file", which writes none.
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home / ".config");
    testing::ScopedEnv env;
    env.set("HOME", home.string());
    // With this variable unset the file is looked for in .config below HOME, which is where the
    // case writes it.
    env.unset("XDG_CONFIG_HOME");
    if (c.user_dirs) testing::write_file(home / ".config" / "user-dirs.dirs", *c.user_dirs);
    // Only a leading "~" is replaced: with home /t/home, "~/Dokumente" becomes /t/home/Dokumente
    // and "~" alone becomes /t/home. An absolute expectation is used as it stands.
    const std::string expected =
        c.expected[0] == '~' ? home.string() + c.expected.substr(1) : c.expected;
    // Paths compare element by element, and a trailing slash counts as an empty last element. The
    // cases whose value ends in "/" therefore also check that documents_dir() removes it.
    EXPECT_EQ(documents_dir(), fs::path(expected));
  }
}

TEST(Folders, DocumentsAreReadFromTheConfigurationFolder) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path config = tmp.path() / "config";
  fs::create_directories(home / ".config");
  fs::create_directories(config);
  // Both files exist and name different folders, so the answer tells which one was read. $HOME
  // inside them still means HOME, even for the file in the separate configuration folder.
  testing::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Default\"\n");
  testing::write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Set\"\n");
  testing::ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", config.string());
  EXPECT_EQ(documents_dir(), home / "Set");
  // A relative value is ignored, as if it were unset.
  env.set("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(documents_dir(), home / "Default");
}

}  // namespace
}  // namespace quellora
