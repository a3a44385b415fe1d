#include "platform/opener.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace quellora {
namespace {

Result<pid_t> spawn_detached_io(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The opener may start a browser that outlives the host: it must not keep the host's files
  // (the single-instance lock among them) open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{"cannot start " + program};
  return pid;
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
  std::vector<std::string> all = {"-e", program};
  all.insert(all.end(), args.begin(), args.end());
  auto pid = spawn_detached_io("x-terminal-emulator", all);
  if (!pid) return pid.error();
  reap_in_background(*pid);
  return {};
}

}  // namespace quellora
