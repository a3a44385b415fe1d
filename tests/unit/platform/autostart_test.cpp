/*
 * Checks the login item from its text to its place on disk. autostart_entry_text builds the
 * desktop entry, XdgAutostart writes, reads and removes it at a given path, and
 * autostart_entry_path picks that path from the environment. Files are made only inside temporary
 * folders, while the last test changes environment variables of the whole process and puts earlier
 * values back.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/file_util.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Returns the Exec line without its line break, or an empty string if there is none. The leading
// line break in the search keeps it from matching in the middle of a line, so Exec must not be the
// very first line.
std::string exec_line(const std::string& text) {
  auto start = text.find("\nExec=");
  if (start == std::string::npos) return {};
  start += 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Two layers of escaping apply in turn. In /a$HOME/q the quoting turns $ into \$, and the file's
// own rule then doubles the backslash, giving \\$. A single backslash in the path grows to four in
// the same way.
TEST(AutostartEntry, QuotesTheProgramPathByTheDesktopEntryRules) {
  struct Case {
    std::string path;
    std::string exec;
  };
  const Case cases[] = {
      {"/usr/bin/quellora", R"(Exec="/usr/bin/quellora" --background)"},
      {"/opt/My Apps/quellora", R"(Exec="/opt/My Apps/quellora" --background)"},
      // '"', '`', '$' and '\' are escaped inside the quotes, then '\' again for the file.
      {R"(/a"b/q)", R"(Exec="/a\\"b/q" --background)"},
      {"/a$HOME/q", R"(Exec="/a\\$HOME/q" --background)"},
      {"/a`id`/q", R"(Exec="/a\\`id\\`/q" --background)"},
      {R"(/a\b/q)", R"(Exec="/a\\\\b/q" --background)"},
      // '%' would start a field code.
      {"/a%f/q", R"(Exec="/a%%f/q" --background)"},
  };
  for (const auto& c : cases) {
    auto text = autostart_entry_text(c.path, "Quellora");
    ASSERT_TRUE(text.ok()) << c.path;
    EXPECT_EQ(exec_line(*text), c.exec) << c.path;
  }
}

// A line break inside the path would end the Exec line and let the rest stand as a key of its own.
TEST(AutostartEntry, APathThatWouldBreakTheLineIsRefused) {
  for (std::string bad : {std::string("/a\nExec=/bin/evil"), std::string("/a\rb")}) {
    auto text = autostart_entry_text(bad, "Quellora");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error_text(), "quellora:autostart_failed");
  }
}

TEST(XdgAutostart, EnableWritesTheLoginItemAndDisableRemovesIt) {
  TempDir home;
  // Neither config nor autostart exists yet, so enabling has to create both folders.
  const auto entry = home / "config/autostart/quellora.desktop";
  XdgAutostart autostart(entry, "/opt/quellora/quellora");

  // A missing entry is an ordinary "off", not an error.
  auto before = autostart.is_enabled();
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(*before);

  ASSERT_TRUE(autostart.set_enabled(true).ok());
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Quellora\n"), std::string::npos);
  EXPECT_EQ(exec_line(text), R"(Exec="/opt/quellora/quellora" --background)");
  EXPECT_EQ(testing::file_mode(entry), 0644u);
  EXPECT_TRUE(*autostart.is_enabled());

  ASSERT_TRUE(autostart.set_enabled(true).ok());  // enabling twice keeps one entry
  EXPECT_TRUE(*autostart.is_enabled());

  ASSERT_TRUE(autostart.set_enabled(false).ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(*autostart.is_enabled());
  // Removing an entry that is already gone counts as success.
  EXPECT_TRUE(autostart.set_enabled(false).ok());  // already off
}

// The file being there is not enough: Hidden=true or X-GNOME-Autostart-enabled=false turns it off.
// Only the [Desktop Entry] group counts, so Hidden=true under a desktop action changes nothing.
TEST(XdgAutostart, AnEntrySwitchedOffByTheDesktopCountsAsDisabled) {
  TempDir home;
  const auto entry = home / "quellora.desktop";
  XdgAutostart autostart(entry, "/q");
  struct Case {
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nExec=/q --background\n", true},
      {"[Desktop Entry]\nExec=/q --background\nHidden=true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=/q\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    // The same object is asked after each rewrite, so it has to read the file anew every time.
    write_file(entry, c.text);
    auto enabled = autostart.is_enabled();
    ASSERT_TRUE(enabled.ok());
    EXPECT_EQ(*enabled, c.enabled) << c.text;
  }
}

TEST(XdgAutostart, AFolderInTheWayFailsWithTheAutostartCode) {
  TempDir home;
  // The autostart folder's place is taken by a file.
  write_file(home / "autostart", "x");
  XdgAutostart autostart(home / "autostart" / "quellora.desktop", "/q");
  auto status = autostart.set_enabled(true);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_text(), "quellora:autostart_failed");
}

TEST(AutostartEntryPath, FollowsXdgConfigHomeElseTheHomeFolder) {
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied, because the pointers from getenv may no longer be valid once the variables are
  // changed.
  std::string saved_config = old_config ? old_config : "";
  std::string saved_home = old_home ? old_home : "";

  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(*autostart_entry_path(), "/cfg/autostart/quellora.desktop");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*autostart_entry_path(), "/home/u/.config/autostart/quellora.desktop");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*autostart_entry_path(), "/home/u/.config/autostart/quellora.desktop");

  // The variable is unset at this point, so only an earlier value needs putting back.
  if (old_config) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace quellora
