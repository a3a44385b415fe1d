/*
 * Pins down the list of folders searched for agents and the path and version helpers that go with
 * it. The list runs from the install folder through PATH and the folders under HOME to the
 * machine's fixed folders; a folder that turns up twice keeps its first place, and empty or
 * relative entries are dropped. The list follows the environment at the time of the call, so the
 * tests change variables and ask again.
 */
#include "agents/search_path.h"

#include <gtest/gtest.h>

#include "fake_agents.h"

namespace quellora::agents {
namespace {

using quellora::testing::FakeAgents;

// The list as the host builds it, with the machine's own fixed folders.
class SearchPath : public FakeAgents {
 protected:
  void SetUp() override {
    // The base set-up must run first, because it sets the variable that the next line removes.
    FakeAgents::SetUp();
    env.set("TAMBRIX_TEST_AGENT_SYSTEM_ROOT", std::nullopt);
  }
};

TEST_F(SearchPath, OrderInstallFolderPathHomeNvmFixed) {
  const std::string h = home().string();
  // By version these sort as 22.3.0, 20.11.1, 18.19.0, 1.10.0, 1.9.9, with system last because it
  // parses to 0.0.0. A comparison as text would put v1.9.9 before v1.10.0.
  for (const char* v : {"v18.19.0", "v22.3.0", "v20.11.1", "system", "v1.9.9", "v1.10.0"})
    std::filesystem::create_directories(home() / ".nvm/versions/node" / v);
  // A link, even one to a version folder, is no version of its own; a loop is ignored too.
  std::filesystem::create_directory_symlink(home() / ".nvm/versions/node/v22.3.0",
                                            home() / ".nvm/versions/node/current");
  // This link points to itself, so following it fails; the scan has to carry on with the other
  // entries.
  std::filesystem::create_directory_symlink("loop", home() / ".nvm/versions/node/loop");
  env.set("MCODE_INSTALL_DIR", "/opt/mcode");
  // The empty and the relative entry vanish. /usr/local/bin/ and /usr//bin keep the spelling used
  // here, and since they equal two of the fixed folders, only /opt/homebrew/bin and /bin are left
  // to add at the end.
  env.set("PATH", "/first:/usr/local/bin/::relative/bin:/usr//bin");

  const std::string nvm = h + "/.nvm/versions/node/";
  const std::vector<std::string> expected = {"/opt/mcode/bin",
                                             "/first",
                                             "/usr/local/bin/",
                                             "/usr//bin",
                                             h + "/.local/bin",
                                             h + "/.kimi-code/bin",
                                             h + "/.opencode/bin",
                                             h + "/.minimax-code/bin",
                                             h + "/.cargo/bin",
                                             nvm + "v22.3.0/bin",
                                             nvm + "v20.11.1/bin",
                                             nvm + "v18.19.0/bin",
                                             nvm + "v1.10.0/bin",
                                             nvm + "v1.9.9/bin",
                                             nvm + "system/bin",
                                             "/opt/homebrew/bin",
                                             "/bin"};
  EXPECT_EQ(agent_search_dirs(), expected);
}

TEST_F(SearchPath, EmptyOrRelativeHomeAndPathEntriesAddNothing) {
  const std::vector<std::string> fixed = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin",
                                          "/bin"};
  struct Case {
    const char* name;
    std::optional<std::string> home, userprofile, path, install;
  };
  // An empty HOME still counts as set, so /profile must add nothing in the first row. An empty
  // PATH entry, which a shell would take as the current folder, is dropped just like the dot and
  // bin.
  const Case cases[] = {
      {"empty HOME wins over USERPROFILE", "", "/profile", "", std::nullopt},
      {"relative HOME", "home", std::nullopt, ":.:bin", "relative"},
      {"no HOME nor USERPROFILE", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.set("HOME", c.home);
    env.set("USERPROFILE", c.userprofile);
    env.set("PATH", c.path);
    env.set("MCODE_INSTALL_DIR", c.install);
    EXPECT_EQ(agent_search_dirs(), fixed);
  }
  // Now HOME is unset and not merely empty, so USERPROFILE takes its place.
  env.set("HOME", std::nullopt);
  env.set("USERPROFILE", "/profile");
  EXPECT_EQ(home_dir(), "/profile");
  EXPECT_EQ(agent_search_dirs().front(), "/profile/.local/bin");
}

// Tests move the machine's fixed folders into a folder of their own, so that no agent the
// machine has is found; only in test mode, so a user's session always searches the real ones.
TEST_F(SearchPath, TestModeMovesTheFixedFoldersOnly) {
  env.set("PATH", std::nullopt);
  env.set("HOME", std::nullopt);
  env.set("TAMBRIX_TEST_AGENT_SYSTEM_ROOT", machine().string());
  const std::string m = machine().string();
  EXPECT_EQ(agent_search_dirs(),
            (std::vector<std::string>{m + "/opt/homebrew/bin", m + "/usr/local/bin", m + "/usr/bin",
                                      m + "/bin"}));
  // The folder before this one in the list, opt/homebrew/bin, does not exist, so the look-up must
  // pass over missing folders.
  install("opencode", machine() / "usr/local/bin");
  EXPECT_EQ(find_in_agent_search_dirs("opencode"), (machine() / "usr/local/bin/opencode").string());
  EXPECT_EQ(find_in_agent_search_dirs("zcode"), std::nullopt);

  // The variable that moves the folders is still set, so the missing test mode alone brings the
  // real ones back.
  env.set("TAMBRIX_TEST_MODE", std::nullopt);
  EXPECT_EQ(agent_search_dirs(),
            (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}));
}

// Doubled and trailing slashes and single dots make no difference, but a double dot is not folded
// away: if /usr were a link, /usr/../bin could be another folder than /bin.
TEST(PathRules, EqualityAndUniqueness) {
  EXPECT_TRUE(same_path("/usr/bin/", "/usr//bin"));
  EXPECT_TRUE(same_path("/usr/./bin", "/usr/bin"));
  EXPECT_FALSE(same_path("/usr/../bin", "/bin"));
  EXPECT_FALSE(same_path("usr/bin", "/usr/bin"));
  std::vector<std::string> list;
  push_unique_dir(list, "/a/b");
  push_unique_dir(list, "/c");
  push_unique_dir(list, "/a//b/");
  EXPECT_EQ(list, (std::vector<std::string>{"/a/b", "/c"}));
  EXPECT_EQ(join_path("", "bin"), "bin");
  EXPECT_EQ(join_path("/x/", "bin"), "/x/bin");
  EXPECT_EQ(join_path("/x", "bin"), "/x/bin");
}

TEST(Versions, ParseAndCompare) {
  struct Case {
    const char* text;
    Version3 expected;
  };
  // Each of the first three parts is read on its own, and one that is no number or does not fit 64
  // bits becomes 0 without spoiling the rest. So 3-beta gives 0, and 18446744073709551616, one
  // above the largest value, gives 0 while 1 and 2 are kept. A leading plus is accepted, a minus
  // is not.
  const Case cases[] = {
      {"20.11.1", {20, 11, 1}},
      {"1.2", {1, 2, 0}},
      {"1.2.3.4", {1, 2, 3}},
      {"1.2.3-beta", {1, 2, 0}},
      {"system", {0, 0, 0}},
      {"+4.-1.+", {4, 0, 0}},
      {"", {0, 0, 0}},
      {"18446744073709551616.1.2", {0, 1, 2}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version3(c.text), c.expected);
  }
  EXPECT_EQ(compare_versions("0.142.9", "0.143.0"), std::strong_ordering::less);
  EXPECT_EQ(compare_versions("0.143.0", "0.143.0"), std::strong_ordering::equal);
  EXPECT_EQ(compare_versions("1.10.0", "1.9.9"), std::strong_ordering::greater);
  EXPECT_TRUE(newer_version_first("/n/v1.10.0", "/n/v1.9.9"));
  // Names without a version both parse to 0.0.0, and equal versions must give false, as a sort
  // needs a strict order.
  EXPECT_FALSE(newer_version_first("/n/a", "/n/b"));
  EXPECT_FALSE(newer_version_first("/n/\xff", "/n/0.0.0"));
}

}  // namespace
}  // namespace quellora::agents
