/*
 * Starts desktop programs as child processes and sees that each one is reaped. Both public paths
 * spawn through one helper, then part: run_desktop_program polls the child until it exits or the
 * deadline passes, while a terminal window is handed to a detached thread that waits as long as it
 * lives.
 */
#include "platform/opener.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "process/spawn.h"

namespace quellora {
namespace {

Result<pid_t> spawn_detached_io(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argv_text's strings, so take them only once that vector is complete:
  // growing it later could move short strings and leave them dangling.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.search_path = true;
  plan.stdin_fd = kNullStream;
  plan.stdout_fd = kNullStream;
  // The opener may start a browser that outlives the host: the plan keeps the host's files
  // (the single-instance lock among them) from it.
  auto pid = spawn_process(plan);
  if (!pid) return Error{"cannot start " + program};
  return *pid;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    pthread_setname_np(pthread_self(), "opener-reap");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Status run_desktop_program(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) {
  auto pid = spawn_detached_io(program, args);
  if (!pid) return pid.error();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return Error{program + " failed"};
    }
    if (done < 0 && errno != EINTR) return Error{program + " failed"};
    // Checked after waitpid, so even a zero limit gets one look at the child. With a 25 ms limit
    // the looks fall near 0, 10, 20 and 30 ms, and the kill comes at about 30.
    if (std::chrono::steady_clock::now() >= deadline) {
      // Not reaped yet, so the pid is still this child's and safe to signal.
      ::kill(*pid, SIGKILL);
      while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
      }
      return Error{program + " did not finish in time"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Status open_with_desktop(std::string_view url, std::chrono::milliseconds limit) {
  if (url.empty() || url.front() == '-') return Error{"refused to open an option-like text"};
  return run_desktop_program("xdg-open", {std::string(url)}, limit);
}

Status open_in_terminal_window(const std::string& program, const std::vector<std::string>& args) {
  // Program "top" with args {"-d", "5"} becomes x-terminal-emulator -e top -d 5. Success means
  // only that the emulator started.
  std::vector<std::string> all = {"-e", program};
  all.insert(all.end(), args.begin(), args.end());
  auto pid = spawn_detached_io("x-terminal-emulator", all);
  if (!pid) return pid.error();
  reap_in_background(*pid);
  return {};
}

}  // namespace quellora
