/*
 * Runs the real opener calls against shell scripts that stand in for the desktop's programs, found
 * through a changed PATH. Each script leaves a file behind (its arguments, its process id or a
 * marker), and the tests read these files to learn which program ran and what it received. PATH,
 * FAKE_EXIT and the working folder belong to the whole process, so each test has to put back what
 * it changes before the next one starts.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <thread>

#include "support/file_util.h"
#include "support/growing_limit.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace quellora {
namespace {

using testing::reached_within_a_growing_limit;
using testing::read_file;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

// Puts fake desktop programs first on PATH; each writes its arguments, one per line.
class FakeDesktop {
 public:
  // An unset PATH is saved as empty text, because building a std::string from a null pointer is
  // undefined.
  FakeDesktop() : saved_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    for (const char* name : {"xdg-open", "x-terminal-emulator"}) {
      auto p = dir_ / name;
      // The script writes next to itself, as $0 is its own path: xdg-open leaves xdg-open.args. It
      // exits with FAKE_EXIT, or 0 when that is unset.
      write_file(p,
                 // Written aside and renamed, so a reader never sees a half-written file.
                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                 "mv \"$0.args.tmp\" \"$0.args\"\n"
                 "exit ${FAKE_EXIT:-0}\n");
      std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  ~FakeDesktop() {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("FAKE_EXIT");
  }
  // Waits for the renamed file to appear, so a test can ask right after its call even if the
  // program is still running.
  std::string args_of(const std::string& name) {
    auto file = dir_ / (name + ".args");
    wait_until([&] { return std::filesystem::exists(file); });
    return read_file(file);
  }

 private:
  TempDir dir_;
  std::string saved_path_;
};

TEST(OpenWithDesktop, PassesTheLinkAsOneArgumentWithoutAShell) {
  FakeDesktop desktop;
  // A shell would split this text at the space and the semicolon and run the parts in $( ) and
  // backquotes. One unchanged output line shows that none of this happened.
  const std::string link = "https://quellora.app/a b;touch /tmp/x$(id)&c=`d`";
  ASSERT_TRUE(open_with_desktop(link).ok());
  EXPECT_EQ(desktop.args_of("xdg-open"), link + "\n");
}

TEST(OpenWithDesktop, FailsWhenTheOpenerFailsOrTheLinkLooksLikeAnOption) {
  FakeDesktop desktop;
  ::setenv("FAKE_EXIT", "4", 1);
  EXPECT_FALSE(open_with_desktop("https://quellora.app/").ok());
  ::unsetenv("FAKE_EXIT");
  // FAKE_EXIT is cleared first, so the fake would succeed if it were started; the failure has to
  // come from the link itself.
  for (const char* bad : {"", "--help", "-x"}) EXPECT_FALSE(open_with_desktop(bad).ok()) << bad;
}

TEST(OpenWithDesktop, AnOpenerPastItsLimitIsKilledAndReaped) {
  TempDir dir;
  // The script records its own process id, and exec then keeps that id for the sleep. The recorded
  // id is therefore the one that must be gone afterwards.
  const auto opener = dir / "xdg-open";
  // Waits like an opener that waits for the browser it started.
  write_file(opener, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 600\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", (dir.path().string() + ":" + saved_path).c_str(), 1);
  const bool ran =
      reached_within_a_growing_limit(std::chrono::seconds(2), [&](std::chrono::milliseconds limit) {
        // Removes the id left by an earlier, shorter attempt, which would otherwise be taken for
        // this one's.
        std::filesystem::remove(dir / "xdg-open.pid");
        const auto started = std::chrono::steady_clock::now();
        const Status opened = open_with_desktop("https://quellora.app/", limit);
        EXPECT_FALSE(opened.ok());
        // Killed, not waited for: the opener would have run for ten minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, limit + std::chrono::minutes(2));
        const std::string pid = read_file(dir / "xdg-open.pid");
        if (pid.empty()) return false;  // killed before the opener got as far as its wait
        // Gone from the process table: killed, and reaped rather than left a zombie.
        EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n'))));
        return true;
      });
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_TRUE(ran) << "the opener never ran";
}

TEST(RunDesktopProgram, AMissingProgramFails) {
  EXPECT_FALSE(
      run_desktop_program("quellora-no-such-program-here", {}, std::chrono::seconds(5)).ok());
}

// The fake prints one argument per line, so "a b" on a single line shows it stayed one argument,
// and a literal $HOME shows nothing expanded it.
TEST(OpenInTerminal, HandsProgramAndArgumentsToTheTerminalAsAVector) {
  FakeDesktop desktop;
  ASSERT_TRUE(open_in_terminal_window("/usr/bin/claude", {"login", "a b", "$HOME"}).ok());
  EXPECT_EQ(desktop.args_of("x-terminal-emulator"), "-e\n/usr/bin/claude\nlogin\na b\n$HOME\n");
}

// Relative PATH entries name the host's working folder, where anything may have been put: the
// programs come from the absolute entries only.
TEST(DesktopPrograms, PlantedProgramsInTheWorkingFolderNeverRun) {
  struct Case {
    const char* program;
    std::function<Status()> call;
  };
  const Case cases[] = {
      {"xdg-open", [] { return open_with_desktop("https://quellora.app/"); }},
      {"x-terminal-emulator", [] { return open_in_terminal_window("/usr/bin/claude", {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    FakeDesktop desktop;
    TempDir work;
    for (const auto& folder : {work.path(), work / "relbin"}) {
      std::filesystem::create_directories(folder);
      // The marker lands beside whichever planted copy ran, so the two checks at the end tell the
      // "." entry from the "relbin" entry.
      write_file(folder / c.program, "#!/bin/sh\ntouch \"$(dirname \"$0\")/planted-ran\"\n");
      std::filesystem::permissions(folder / c.program, std::filesystem::perms::owner_all);
    }
    // Read after FakeDesktop has changed PATH, so the fake's absolute folder follows the two
    // relative entries. Its destructor also drops these entries, since it restores the value from
    // before.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (".:relbin:" + path).c_str(), 1);
    const auto saved_cwd = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const Status opened = c.call();
    // Comes before the ASSERT, which returns from the test on failure and would leave later tests
    // in the temporary folder.
    std::filesystem::current_path(saved_cwd);
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    EXPECT_FALSE(desktop.args_of(c.program).empty()) << "the absolute entry's program ran";
    EXPECT_FALSE(std::filesystem::exists(work / "planted-ran"));
    EXPECT_FALSE(std::filesystem::exists(work / "relbin" / "planted-ran"));
  }
}

}  // namespace
}  // namespace quellora
