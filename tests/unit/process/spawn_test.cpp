// The one spawn set-up that the child process, the desktop opener and the host restart share.
#include "process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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

TEST(SpawnProcess, SearchesPathOnlyWhenAskedAndPlacesEachStream) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // Standard input is /dev/null, so `read` meets its end at once; the shell then lists its
  // own descriptors: the three standard ones and nothing of this process.
  Argv argv({"sh", "-c", "read line || echo no-input; ls /proc/$$/fd"});
  SpawnPlan plan;
  plan.program = "sh";
  plan.argv = argv.pointers.data();
  plan.stdin_fd = kNullStream;
  plan.stdout_fd = out[1];

  auto unsearched = spawn_process(plan);
  ASSERT_FALSE(unsearched.ok());
  EXPECT_EQ(unsearched.error_text(), "spawn: No such file or directory");

  plan.search_path = true;
  auto pid = spawn_process(plan);
  ASSERT_TRUE(pid.ok()) << pid.error_text();
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  const int status = wait_for(*pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "no-input\n0\n1\n2\n");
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

}  // namespace
}  // namespace quellora
