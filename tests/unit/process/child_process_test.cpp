#include "process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "process/run_process.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;

SpawnOptions sh(const std::string& script, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.env = std::move(env);
  return o;
}

struct Collected {
  std::vector<std::string> out, err;
  OutputEvent exit;
};

Collected collect(ChildProcess& child) {
  Collected c;
  for (;;) {
    OutputEvent ev = child.next_event();
    if (ev.kind == OutputEvent::Kind::stdout_line) c.out.push_back(ev.bytes);
    if (ev.kind == OutputEvent::Kind::stderr_line) c.err.push_back(ev.bytes);
    if (ev.kind == OutputEvent::Kind::terminated || ev.kind == OutputEvent::Kind::end) {
      c.exit = ev;
      return c;
    }
  }
}

bool process_exists(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

TEST(ChildProcess, GivesTheChildExactlyItsArgumentsEnvironmentAndFolder) {
  testing::TempDir dir;
  auto o = sh("pwd; printf '%s|%s\\n' \"$1\" \"$FOO\"; env | grep -c =", {"FOO=a b", "BAR="});
  o.args.push_back("argv0-of-script");
  o.args.push_back("x y");
  o.working_dir = dir.path();
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error_text();
  Collected c = collect(**child);
  ASSERT_EQ(c.out.size(), 3u);
  EXPECT_EQ(c.out[0], dir.path().string());
  EXPECT_EQ(c.out[1], "x y|a b");
  // FOO, BAR and the PWD the shell adds itself; nothing of the test's own environment.
  EXPECT_LE(std::stoi(c.out[2]), 3);
  EXPECT_EQ(c.exit.exit_code, 0);
}

TEST(ChildProcess, ChildStartsWithDefaultSignalsWhateverTheParentBlocksOrIgnores) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto old_int = ::signal(SIGINT, SIG_IGN);
  auto child = ChildProcess::spawn(sh("grep -E '^Sig(Blk|Ign)' /proc/self/status"));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::signal(SIGINT, old_int);
  ASSERT_TRUE(child.ok());
  Collected c = collect(**child);
  ASSERT_EQ(c.out.size(), 2u);
  // Only the standard signals: the C library keeps two real-time signals of its own.
  for (const auto& line : c.out)
    EXPECT_EQ(std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) & 0x7fffffffull, 0u)
        << line;
}

TEST(ChildProcess, SpawnFailuresAreErrors) {
  SpawnOptions missing;
  missing.program = "/nonexistent/program";
  EXPECT_FALSE(ChildProcess::spawn(missing).ok());
  auto bad_dir = sh("true");
  bad_dir.working_dir = "/nonexistent/folder";
  EXPECT_FALSE(ChildProcess::spawn(bad_dir).ok());
}

TEST(ChildProcess, LinesKeepTheirBytesAndBothStreamsArrive) {
  auto child = ChildProcess::spawn(
      sh("printf 'a\\r\\n\\377\\376\\nlast-without-newline'; printf 'e1\\n\\n' >&2"));
  ASSERT_TRUE(child.ok());
  Collected c = collect(**child);
  EXPECT_EQ(c.out, (std::vector<std::string>{"a\r", "\xff\xfe", "last-without-newline"}));
  EXPECT_EQ(c.err, (std::vector<std::string>{"e1", ""}));
}

TEST(ChildProcess, AnEndlessLineIsDeliveredInBoundedPieces) {
  auto child = ChildProcess::spawn(sh("head -c 2500000 /dev/zero | tr '\\0' x; echo"));
  ASSERT_TRUE(child.ok());
  Collected c = collect(**child);
  ASSERT_EQ(c.out.size(), 3u);
  EXPECT_EQ(c.out[0].size(), ChildProcess::kMaxLine);
  EXPECT_EQ(c.out[1].size(), ChildProcess::kMaxLine);
  EXPECT_EQ(c.out[2].size(), 2500000 - 2 * ChildProcess::kMaxLine);
}

TEST(ChildProcess, ExitIsSeenWhileAGrandchildKeepsThePipesOpen) {
  auto child = ChildProcess::spawn(sh("sleep 60 & echo $!; echo bye; exit 3"));
  ASSERT_TRUE(child.ok());
  Collected c = collect(**child);
  ASSERT_EQ(c.out.size(), 2u);
  EXPECT_EQ(c.out[1], "bye");
  EXPECT_EQ(c.exit.kind, OutputEvent::Kind::terminated);
  EXPECT_EQ(c.exit.exit_code, 3);
  ::kill(std::stoi(c.out[0]), SIGKILL);
}

TEST(ChildProcess, SignalsGoThroughTheHandleAndNeverReachAReapedProcess) {
  auto child = ChildProcess::spawn(sh("exec sleep 60"));
  ASSERT_TRUE(child.ok());
  const pid_t pid = (*child)->pid();
  EXPECT_FALSE((*child)->has_exited());
  ASSERT_TRUE((*child)->send_signal(SIGTERM).ok());
  Collected c = collect(**child);
  EXPECT_EQ(c.exit.signal, SIGTERM);
  EXPECT_FALSE(c.exit.exit_code.has_value());
  EXPECT_TRUE((*child)->has_exited());
  EXPECT_FALSE(process_exists(pid));
  EXPECT_FALSE((*child)->send_signal(SIGKILL).ok());
  EXPECT_EQ((*child)->next_event().kind, OutputEvent::Kind::end);
}

TEST(ChildProcess, DroppingTheLastHandleEndsAndReapsTheProcess) {
  pid_t pid = 0;
  {
    auto child = ChildProcess::spawn(sh("exec sleep 60"));
    ASSERT_TRUE(child.ok());
    pid = (*child)->pid();
  }
  EXPECT_FALSE(process_exists(pid));
}

TEST(ChildProcess, WritingToAChildThatStopsReadingFailsAfterTheDeadline) {
  auto child = ChildProcess::spawn(sh("exec sleep 60"));
  ASSERT_TRUE(child.ok());
  const std::string big(4 << 20, 'x');
  EXPECT_FALSE((*child)->write_stdin(big, 100ms).ok());
  ASSERT_TRUE((*child)->send_signal(SIGKILL).ok());
  collect(**child);
  // A closed pipe fails the write instead of killing the host with SIGPIPE.
  EXPECT_FALSE((*child)->write_stdin("late\n", 100ms).ok());
}

TEST(RunProcess, FeedsStandardInputWhileReadingBothOutputs) {
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";
  auto run = run_process(sh("tee /dev/stderr"), input, 60s);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->success());
  EXPECT_EQ(run->stdout_bytes, input);
  EXPECT_EQ(run->stderr_bytes, input);
}

TEST(RunProcess, AHungProgramIsKilledAndReapedAtTheLimit) {
  auto run = run_process(sh("echo started; exec sleep 60"), "", 300ms);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->success());
  EXPECT_EQ(run->signal, SIGKILL);
  EXPECT_EQ(run->stdout_bytes, "started\n");
}

TEST(RunProcess, ReportsExitStatusAndSignal) {
  auto failed = run_process(sh("exit 7"), "", 60s);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->exit_code, 7);
  auto killed = run_process(sh("kill -KILL $$"), "", 60s);
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->signal, SIGKILL);
  EXPECT_FALSE(killed->timed_out);
}

}  // namespace
}  // namespace quellora
