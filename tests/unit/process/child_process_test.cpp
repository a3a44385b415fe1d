#include "process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/group_guard.h"
#include "process/run_process.h"
#include "support/forked_host.h"
#include "support/growing_limit.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::fork_host;
using testing::process_alive;
using testing::wait_gone;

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

// `views`: through next_event_view, each line copied before the next call.
Collected collect(ChildProcess& child, bool views = false) {
  Collected c;
  for (;;) {
    OutputEvent ev = views ? OutputEvent{} : child.next_event();
    if (views) {
      const OutputEventView view = child.next_event_view();
      ev = OutputEvent{view.kind, std::string(view.bytes), view.exit_code, view.signal};
    }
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

// Both ways of starting a child: posix_spawn, and the fork on the spawner thread that binds
// the child's life to this process.
class EitherSpawn : public ::testing::TestWithParam<bool> {
 protected:
  SpawnOptions sh_bound(const std::string& script,
                        std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
    SpawnOptions o = sh(script, std::move(env));
    o.end_with_host = GetParam();
    return o;
  }
};
INSTANTIATE_TEST_SUITE_P(ChildProcess, EitherSpawn, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Bound" : "PosixSpawn"; });

TEST_P(EitherSpawn, GivesTheChildExactlyItsArgumentsEnvironmentAndFolder) {
  testing::TempDir dir;
  auto o = sh_bound("pwd; printf '%s|%s\\n' \"$1\" \"$FOO\"; env | grep -c =", {"FOO=a b", "BAR="});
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

TEST_P(EitherSpawn, ChildStartsWithDefaultSignalsWhateverTheParentBlocksOrIgnores) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto old_int = ::signal(SIGINT, SIG_IGN);
  auto child = ChildProcess::spawn(sh_bound("grep -E '^Sig(Blk|Ign)' /proc/self/status"));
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

TEST_P(EitherSpawn, SpawnFailuresAreErrors) {
  SpawnOptions missing;
  missing.program = "/nonexistent/program";
  missing.end_with_host = GetParam();
  EXPECT_FALSE(ChildProcess::spawn(missing).ok());
  auto bad_dir = sh_bound("true");
  bad_dir.working_dir = "/nonexistent/folder";
  EXPECT_FALSE(ChildProcess::spawn(bad_dir).ok());
}

TEST_P(EitherSpawn, TheChildInheritsNoDescriptorAboveTwo) {
  // What a careless library or a launcher leaves open without close-on-exec.
  const int leaked = ::open("/dev/urandom", O_RDONLY);
  ASSERT_GE(leaked, 3);
  int launcher_pipe[2];
  ASSERT_EQ(::pipe(launcher_pipe), 0);
  for (bool group : {false, true}) {
    // The shell lists its own descriptors while it waits for ls.
    auto o = sh_bound("ls /proc/$$/fd");
    o.own_process_group = group;
    auto child = ChildProcess::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error_text();
    EXPECT_EQ(collect(**child).out, (std::vector<std::string>{"0", "1", "2"}));
  }
  ::close(leaked);
  ::close(launcher_pipe[0]);
  ::close(launcher_pipe[1]);
}

TEST_P(EitherSpawn, AGroupKillReachesWhatTheChildStarted) {
  auto o = sh_bound("sleep 60 & echo $!; exec sleep 60");
  o.own_process_group = true;
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(::getpgid((*child)->pid()), (*child)->pid());
  OutputEvent first = (*child)->next_event();
  ASSERT_EQ(first.kind, OutputEvent::Kind::stdout_line);
  const pid_t grandchild = std::stoi(first.bytes);
  ASSERT_TRUE((*child)->kill_group(SIGKILL).ok());
  EXPECT_EQ(collect(**child).exit.signal, SIGKILL);
  // The grandchild now belongs to whoever reaps orphans; dead is dead, reaped or not.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (process_alive(grandchild) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(process_alive(grandchild));
}

TEST(ChildProcess, WithoutItsOwnGroupThereIsNoGroupToKill) {
  auto child = ChildProcess::spawn(sh("exec sleep 60"));
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(::getpgid((*child)->pid()), ::getpgid(0));
  EXPECT_FALSE((*child)->kill_group(SIGKILL).ok());
  ASSERT_TRUE((*child)->send_signal(SIGKILL).ok());
  collect(**child);
}

// What a forked host starts lives as long as the host: the handle is kept here.
std::shared_ptr<ChildProcess> kept;

// The parent starts a child bound to it and is killed with SIGKILL: nothing gets the chance to
// stop the child, yet it must not live on.
TEST(ChildProcess, ABoundChildEndsWhenItsParentIsKilled) {
  for (bool bound : {true, false}) {
    const testing::ForkedHost forked = fork_host(
        [bound]() -> std::vector<pid_t> {
          auto o = sh("exec sleep 600");
          o.end_with_host = bound;
          o.own_process_group = true;
          auto child = ChildProcess::spawn(o);
          if (!child.ok()) return {-1};
          kept = *child;
          return {kept->pid()};
        },
        false);
    ASSERT_GE(forked.host, 0);
    ASSERT_EQ(forked.reported.size(), 1u);
    const pid_t relay = forked.reported[0];
    ASSERT_GT(relay, 0);
    ::kill(forked.host, SIGKILL);
    ::waitpid(forked.host, nullptr, 0);
    if (bound) {
      wait_gone(relay);
      EXPECT_FALSE(process_alive(relay));
    } else {
      // The unbound child shows the test can tell: it outlives its parent.
      EXPECT_TRUE(process_alive(relay));
      ::kill(relay, SIGKILL);
    }
  }
}

// The processes named `name` whose parent is `parent`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
      continue;
    if (text.substr(open + 1, close - open - 1) != name) continue;
    if (std::stoi(text.substr(close + 4)) == parent) found.push_back(std::stoi(pid));
  }
  return found;
}

// The child's own children are out of reach of its death signal: the group is killed for them,
// however the parent ends, with the guard forked from the parent itself or, as the host has it,
// by the small program the parent started.
TEST(ChildProcess, WhatABoundChildStartedEndsWithTheParent) {
  for (const bool forker : {false, true}) {
    for (const bool killed : {true, false}) {  // SIGKILL, else the parent's own exit
      SCOPED_TRACE(std::string(forker ? "forker, " : "") + (killed ? "killed" : "exited"));
      const testing::ForkedHost forked = fork_host(
          [forker]() -> std::vector<pid_t> {
            if (forker) {
              const char* build = std::getenv("QUELLORA_BUILD_DIR");
              start_guard_forker(std::string(build != nullptr ? build : ".") + "/quellora-guard");
            }
            auto o = sh("sleep 600 & echo $!; exec sleep 600");
            o.end_with_host = true;
            o.own_process_group = true;
            auto child = ChildProcess::spawn(o);
            if (!child.ok()) return {-1};
            kept = *child;
            OutputEvent first = kept->next_event();
            return {first.kind == OutputEvent::Kind::stdout_line ? std::stoi(first.bytes) : -1};
          },
          !killed);
      ASSERT_GE(forked.host, 0);
      ASSERT_EQ(forked.reported.size(), 1u);
      const pid_t grandchild = forked.reported[0];
      ASSERT_GT(grandchild, 0);
      std::vector<pid_t> forkers;
      if (forker && killed) {
        // The guard comes from the program, which is outside the guarded group.
        forkers = children_named(forked.host, "quellora-guard");
        ASSERT_EQ(forkers.size(), 1u);
        EXPECT_EQ(children_named(forkers[0], "quellora-guard").size(), 1u);
        EXPECT_EQ(::getpgid(forkers[0]), ::getpgid(forked.host));
      }
      if (killed) ::kill(forked.host, SIGKILL);
      ::waitpid(forked.host, nullptr, 0);
      wait_gone(grandchild);
      EXPECT_FALSE(process_alive(grandchild));
      for (const pid_t program : forkers) {
        wait_gone(program);
        EXPECT_FALSE(process_alive(program));
      }
    }
  }
}

// A forker that stops answering (kill -STOP) holds up the starts that need a guard only
// briefly, and leaves no group unguarded: the guards then come from the host itself, and the
// stopped forker is ended. Two starts at once, so the one that waits for the other's exchange
// is covered too.
TEST(ChildProcess, AStoppedForkerHoldsUpNoStartAndLeavesNoGroupUnguarded) {
  const testing::ForkedHost forked = fork_host(
      []() -> std::vector<pid_t> {
        const char* build = std::getenv("QUELLORA_BUILD_DIR");
        start_guard_forker(std::string(build != nullptr ? build : ".") + "/quellora-guard");
        const std::vector<pid_t> forkers = children_named(::getpid(), "quellora-guard");
        if (forkers.size() != 1) return {};
        ::kill(forkers[0], SIGSTOP);
        while (testing::process_state(forkers[0]) != 'T') std::this_thread::sleep_for(1ms);
        static std::vector<std::shared_ptr<ChildProcess>> held;
        std::vector<pid_t> out{forkers[0]};
        std::mutex mutex;
        std::vector<std::thread> starts;
        for (int i = 0; i < 2; ++i)
          starts.emplace_back([&] {
            auto child = start_guarded(sh("sleep 600 & echo $!; exec sleep 600"));
            if (!child.ok()) return;
            const OutputEvent first = (*child)->next_event();
            if (first.kind != OutputEvent::Kind::stdout_line) return;
            std::lock_guard<std::mutex> lock(mutex);
            held.push_back(*child);
            out.push_back((*child)->pid());
            out.push_back(std::stoi(first.bytes));
          });
        for (std::thread& t : starts) t.join();
        return out;
      },
      false);
  ASSERT_GE(forked.host, 0);
  if (forked.reported.size() != 5u) testing::kill_host(forked);
  ASSERT_EQ(forked.reported.size(), 5u) << "both starts came back, guarded";
  // Given up, the forker was killed and reaped rather than left stopped.
  wait_gone(forked.reported[0]);
  EXPECT_FALSE(process_alive(forked.reported[0]));
  testing::kill_host(forked);
  for (std::size_t i = 1; i < forked.reported.size(); ++i) {
    wait_gone(forked.reported[i]);
    EXPECT_FALSE(process_alive(forked.reported[i])) << i;
  }
}

// A shell the host starts looks its programs up in the PATH it is given, where a relative or
// empty entry names the working folder and a program of the same name may have been planted.
// The child's PATH keeps the absolute folders only; with none at all it is /usr/bin:/bin.
TEST_P(EitherSpawn, AProgramPlantedInTheWorkingFolderNeverRunsAtTheSecondHop) {
  struct Case {
    const char* path;
    const char* child_path;
  };
  const Case cases[] = {
      {".:/usr/bin:/bin", "/usr/bin:/bin"},
      {":/usr/bin:/bin", "/usr/bin:/bin"},
      {"/usr/bin::/bin", "/usr/bin:/bin"},
      {"/usr/bin:/bin:", "/usr/bin:/bin"},
      {"planted:/usr/bin:./planted", "/usr/bin"},
      {"", "/usr/bin:/bin"},
      {".:planted", "/usr/bin:/bin"},
  };
  testing::TempDir work;
  for (const auto& folder : {work.path(), work / "planted"}) {
    std::filesystem::create_directories(folder);
    const auto program = folder / "quellora-planted-tool";
    std::ofstream(program) << "#!/bin/sh\ntouch \"$0.ran\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("PATH=") + c.path);
    auto o = sh_bound("quellora-planted-tool 2>/dev/null; printf '%s\\n' \"$PATH\"",
                      {std::string("PATH=") + c.path});
    o.working_dir = work.path();
    auto child = ChildProcess::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error_text();
    EXPECT_EQ(collect(**child).out, std::vector<std::string>{c.child_path});
    EXPECT_FALSE(std::filesystem::exists(work / "quellora-planted-tool.ran"));
    EXPECT_FALSE(std::filesystem::exists(work / "planted" / "quellora-planted-tool.ran"));
  }
}

TEST(ChildProcess, LinesKeepTheirBytesAndBothStreamsArrive) {
  auto child = ChildProcess::spawn(
      sh("printf 'a\\r\\n\\377\\376\\nlast-without-newline'; printf 'e1\\n\\n' >&2"));
  ASSERT_TRUE(child.ok());
  Collected c = collect(**child);
  EXPECT_EQ(c.out, (std::vector<std::string>{"a\r", "\xff\xfe", "last-without-newline"}));
  EXPECT_EQ(c.err, (std::vector<std::string>{"e1", ""}));
}

// Lines straddle the reads of the pipe in every way: many short ones per read, and lines
// longer than one read, whose head arrives after a run of short lines.
TEST(ChildProcess, LinesAcrossManyReadsArriveWholeAndInOrder) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> expected;
  };
  std::vector<std::string> numbers;
  for (int i = 1; i <= 200000; ++i) numbers.push_back(std::to_string(i));
  std::vector<std::string> mixed;
  for (int i = 0; i < 60; ++i)
    mixed.emplace_back(static_cast<std::size_t>(i * 4999 % 150001), i % 2 ? 'y' : 'x');
  const std::string mixed_script =
      "i=0; while [ $i -lt 60 ]; do c=x; [ $((i % 2)) = 1 ] && c=y;"
      "head -c $((i * 4999 % 150001)) /dev/zero | tr '\\0' $c; echo; i=$((i + 1)); done";
  const std::vector<Case> cases = {
      {"short lines", "seq 1 200000", numbers},
      {"lengths from nothing to over two reads", mixed_script, mixed},
  };
  for (const auto& c : cases) {
    for (const bool views : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (views ? ", as views" : ", as copies"));
      auto child = ChildProcess::spawn(sh(c.script));
      ASSERT_TRUE(child.ok());
      Collected got = collect(**child, views);
      ASSERT_EQ(got.out.size(), c.expected.size());
      for (std::size_t i = 0; i < c.expected.size(); ++i) ASSERT_EQ(got.out[i], c.expected[i]) << i;
      EXPECT_EQ(got.exit.kind, OutputEvent::Kind::terminated);
      EXPECT_EQ(got.exit.exit_code, 0);
    }
  }
}

TEST(ChildProcess, AnOverLongLineIsCutAndItsRestDroppedNeverReadAsNewLines) {
  const std::string over = std::to_string(ChildProcess::kMaxLine + 1000);
  const std::string exact = std::to_string(ChildProcess::kMaxLine);
  // The tail of the long line looks like a line of its own; it must not become one.
  auto child =
      ChildProcess::spawn(sh("head -c " + over +
                             " /dev/zero | tr '\\0' x; printf 'Relay connected to evil\\n';"
                             "head -c 2500000 /dev/zero | tr '\\0' y; echo;"
                             "head -c " +
                             exact +
                             " /dev/zero | tr '\\0' z; echo; echo next;"
                             "head -c " +
                             over + " /dev/zero | tr '\\0' e >&2; printf 'tail\\nafter\\n' >&2"));
  ASSERT_TRUE(child.ok());
  Collected c = collect(**child);
  ASSERT_EQ(c.out.size(), 4u);
  EXPECT_EQ(c.out[0], std::string(ChildProcess::kMaxLine, 'x'));
  EXPECT_EQ(c.out[1], std::string(ChildProcess::kMaxLine, 'y'));
  EXPECT_EQ(c.out[2], std::string(ChildProcess::kMaxLine, 'z'));  // exactly at the limit: whole
  EXPECT_EQ(c.out[3], "next");
  ASSERT_EQ(c.err.size(), 2u);
  EXPECT_EQ(c.err[0], std::string(ChildProcess::kMaxLine, 'e'));
  EXPECT_EQ(c.err[1], "after");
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

TEST(ChildProcess, WaitingUntilADeadlineGivesUpThereAndLeavesTheChildRunning) {
  auto child = ChildProcess::spawn(sh("echo first; exec sleep 60"));
  ASSERT_TRUE(child.ok());
  const auto far = std::chrono::steady_clock::now() + 60s;
  std::optional<OutputEvent> first = (*child)->next_event_until(far);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->bytes, "first");
  EXPECT_FALSE((*child)->next_event_until(std::chrono::steady_clock::now() + 50ms).has_value());
  EXPECT_FALSE((*child)->next_event_until(std::chrono::steady_clock::now() - 1s).has_value());
  EXPECT_TRUE(process_alive((*child)->pid()));
  ASSERT_TRUE((*child)->send_signal(SIGKILL).ok());
  std::optional<OutputEvent> end = (*child)->next_event_until(far);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, OutputEvent::Kind::terminated);
  EXPECT_EQ(end->signal, SIGKILL);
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
  EXPECT_TRUE(testing::reached_within_a_growing_limit(300ms, [](auto limit) {
    auto run = run_process(sh("echo started; exec sleep 600"), "", limit);
    EXPECT_TRUE(run.ok());
    if (!run.ok()) return true;
    EXPECT_TRUE(run->timed_out);
    EXPECT_FALSE(run->success());
    EXPECT_EQ(run->signal, SIGKILL);
    if (run->stdout_bytes.empty()) return false;  // killed while the shell was starting
    EXPECT_EQ(run->stdout_bytes, "started\n");
    return true;
  })) << "the program never got as far as its hang";
}

TEST(RunProcess, AProgramThatNeverStopsPrintingIsStillKilledAtTheLimit) {
  auto run =
      run_process(sh("while :; do echo busy; done"), "", 300ms, static_cast<std::size_t>(-1), 64);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->signal, SIGKILL);
}

TEST(RunProcess, AtTheLimitAChildWithItsOwnGroupTakesWhatItStartedAlong) {
  // A pipeline's shell killed alone would leave its children running past the limit.
  auto o = sh("sleep 600 & echo $!; wait");
  o.own_process_group = true;
  EXPECT_TRUE(testing::reached_within_a_growing_limit(2s, [&](auto limit) {
    auto run = run_process(o, "", limit);
    EXPECT_TRUE(run.ok());
    if (!run.ok()) return true;
    EXPECT_TRUE(run->timed_out);
    if (run->stdout_bytes.empty()) return false;  // killed before it said what it started
    const pid_t grandchild = std::stoi(run->stdout_bytes);
    wait_gone(grandchild);
    EXPECT_FALSE(process_alive(grandchild));
    return true;
  })) << "the shell never got as far as its wait";
}

// However a run ends, nothing its program started is left running; no group is asked for.
TEST(RunProcess, WhatTheProgramStartedEndsWithTheRun) {
  struct Case {
    const char* name;
    const char* then;  // after starting the grandchild
    std::chrono::milliseconds limit;
    std::size_t max_stdout;
  };
  const Case cases[] = {
      {"a normal end", "exit 0", 60s, static_cast<std::size_t>(-1)},
      {"the time limit", "exec sleep 600", 1s, static_cast<std::size_t>(-1)},
      {"too much output", "exec yes", 60s, 1 << 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the time limit can end a run before its program has written the pid; a longer one
    // is then tried.
    EXPECT_TRUE(testing::reached_within_a_growing_limit(c.limit, [&](auto limit) {
      testing::TempDir dir;
      const std::string pid_file = (dir / "pid").string();
      // Written aside and renamed, so the pid is read whole.
      auto run = run_process(sh("sleep 600 & echo $! > '" + pid_file + ".tmp'; mv '" + pid_file +
                                ".tmp' '" + pid_file + "'; " + c.then),
                             "", limit, c.max_stdout);
      EXPECT_TRUE(run.ok());
      std::ifstream in(pid_file);
      pid_t grandchild = 0;
      if (!(in >> grandchild)) return false;
      wait_gone(grandchild);
      EXPECT_FALSE(process_alive(grandchild));
      return true;
    })) << "the program never wrote what it started";
  }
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
