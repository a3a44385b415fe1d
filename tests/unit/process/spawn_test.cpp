// The one spawn set-up that the child process, the desktop opener and the host restart share.
#include "process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/child_environment.h"

namespace quellora {
namespace {

struct Argv {
  explicit Argv(std::vector<std::string> args) : text(std::move(args)) {
    for (auto& a : text) pointers.push_back(a.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> text;
  std::vector<char*> pointers;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct Ran {
  std::string out;
  int status = 0;
};

// Spawns `plan` with its standard output on a pipe, reads that to its end and reaps the child.
Result<Ran> run_plan(SpawnPlan plan) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error{"pipe"};
  plan.stdout_fd = out[1];
  auto pid = spawn_process(plan);
  ::close(out[1]);
  Ran ran;
  char buf[256];
  for (ssize_t n; pid.ok() && (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    ran.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!pid.ok()) return pid.error();
  ran.status = wait_for(*pid);
  return ran;
}

TEST(SpawnProcess, SearchesPathOnlyWhenAskedAndPlacesEachStream) {
  // Standard input is /dev/null, so `read` meets its end at once; the shell then lists its
  // own descriptors: the three standard ones and nothing of this process.
  Argv argv({"sh", "-c", "read line || echo no-input; ls /proc/$$/fd"});
  SpawnPlan plan;
  plan.program = "sh";
  plan.argv = argv.pointers.data();
  plan.stdin_fd = kNullStream;

  auto unsearched = run_plan(plan);
  ASSERT_FALSE(unsearched.ok());
  EXPECT_EQ(unsearched.error_text(), "spawn: No such file or directory");

  plan.search_path = true;
  auto ran = run_plan(plan);
  ASSERT_TRUE(ran.ok()) << ran.error_text();
  EXPECT_TRUE(WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 0);
  EXPECT_EQ(ran->out, "no-input\n0\n1\n2\n");
}

TEST(SpawnProcess, ANewProcessGroupIsLedByTheChild) {
  for (bool new_group : {false, true}) {
    SCOPED_TRACE(new_group);
    Argv argv({"/bin/sleep", "60"});
    SpawnPlan plan;
    plan.program = "/bin/sleep";
    plan.argv = argv.pointers.data();
    plan.new_process_group = new_group;
    auto pid = spawn_process(plan);
    ASSERT_TRUE(pid.ok()) << pid.error_text();
    EXPECT_EQ(::getpgid(*pid), new_group ? *pid : ::getpgrp());
    ::kill(*pid, SIGKILL);
    wait_for(*pid);
  }
}

// PATH keeps its absolute folders on its way to a child, in every entry that holds one; other
// variables pass unchanged, and an environment without PATH gets none.
TEST(ChildEnvironment, PathIsRewrittenToItsAbsoluteFolders) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> child;
  };
  const Case cases[] = {
      {{"A=1", "PATH=.:/opt/x::bin:/usr/bin/", "PATHS=.", "B="},
       {"A=1", "PATH=/opt/x:/usr/bin/", "PATHS=.", "B="}},
      {{"PATH=", "PATH=/bin:."}, {"PATH=/usr/bin:/bin", "PATH=/bin"}},
      {{"FOO=a b"}, {"FOO=a b"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Argv given(c.given);
    const ChildEnvironment env(given.pointers.data());
    std::vector<std::string> child;
    for (char* const* e = env.envp(); *e != nullptr; ++e) child.emplace_back(*e);
    EXPECT_EQ(child, c.child);
  }
}

// The loader's variables keep what cannot name the working folder: absolute folders of the
// library path (split at ':' and ';', as the loader does), absolute paths and bare names of the
// preload list (split at ' ' and ':'). A variable with nothing left goes; other names stay.
TEST(ChildEnvironment, LoaderVariablesKeepOnlyWhatCannotNameTheWorkingFolder) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> child;
  };
  const Case cases[] = {
      {{"LD_LIBRARY_PATH=:/usr/local/lib"}, {"LD_LIBRARY_PATH=/usr/local/lib"}},
      {{"LD_LIBRARY_PATH=/usr/local/lib:"}, {"LD_LIBRARY_PATH=/usr/local/lib"}},
      {{"LD_LIBRARY_PATH=/a::/b/"}, {"LD_LIBRARY_PATH=/a:/b/"}},
      {{"LD_LIBRARY_PATH=/a;.;lib;/b"}, {"LD_LIBRARY_PATH=/a:/b"}},
      {{"A=1", "LD_LIBRARY_PATH=.", "B=2"}, {"A=1", "B=2"}},
      {{"LD_LIBRARY_PATH="}, {}},
      {{"LD_LIBRARY_PATH=:;"}, {}},
      {{"LD_LIBRARY_PATH=/a", "LD_LIBRARY_PATH=lib"}, {"LD_LIBRARY_PATH=/a"}},
      {{"LD_PRELOAD=./evil.so"}, {}},
      {{"LD_PRELOAD=libx.so"}, {"LD_PRELOAD=libx.so"}},
      {{"LD_PRELOAD=/usr/lib/a.so lib/b.so:libc.so  ../d.so::/e.so"},
       {"LD_PRELOAD=/usr/lib/a.so:libc.so:/e.so"}},
      {{"LD_PRELOAD= : "}, {}},
      {{"LD_PRELOAD="}, {}},
      {{"LD_LIBRARY_PATHS=.", "MY_LD_PRELOAD=./x.so", "ld_preload=./x.so"},
       {"LD_LIBRARY_PATHS=.", "MY_LD_PRELOAD=./x.so", "ld_preload=./x.so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    Argv given(c.given);
    const ChildEnvironment env(given.pointers.data());
    std::vector<std::string> child;
    for (char* const* e = env.envp(); *e != nullptr; ++e) child.emplace_back(*e);
    EXPECT_EQ(child, c.child);
  }
}

// Without an environment of its own a child gets this process's, its PATH made absolute too.
TEST(SpawnProcess, TheInheritedEnvironmentGetsAnAbsolutePathToo) {
  const char* saved = std::getenv("PATH");
  const std::string old_path = saved != nullptr ? saved : "";
  ::setenv("PATH", ".:/usr/bin::/bin:rel", 1);
  Argv argv({"/bin/sh", "-c", "printf '%s' \"$PATH\""});
  SpawnPlan plan;
  plan.program = "/bin/sh";
  plan.argv = argv.pointers.data();
  auto ran = run_plan(plan);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(ran.ok()) << ran.error_text();
  EXPECT_EQ(ran->out, "/usr/bin:/bin");
}

}  // namespace
}  // namespace quellora
