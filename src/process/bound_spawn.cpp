#include "process/bound_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "process/child_environment.h"
#include "process/group_guard.h"
#include "process/spawn.h"

namespace quellora {
namespace {

// Runs the forks. Never destroyed: a child's death signal fires when this thread ends, so it
// runs until the host ends and is joined then.
class SpawnerThread {
 public:
  SpawnerThread() {
    // The thread blocks every signal, so no handler of this process ever runs in it, and a
    // forked child starts with everything blocked until it has reset the dispositions.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::thread([this] { loop(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  // False once the thread has been stopped: nothing is forked any more.
  bool run(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

  // Runs the jobs already handed over, then ends and joins the thread.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "spawner");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

std::mutex g_spawner_mutex;
SpawnerThread* g_spawner = nullptr;
pid_t g_spawner_owner = 0;
bool g_spawner_stopped = false;
pid_t g_stopped_in = 0;  // the process in which spawning has been stopped

// A forked copy of this process has the pointer but not the thread: it makes its own. Null
// once the spawner has been stopped.
SpawnerThread* spawner() {
  std::lock_guard<std::mutex> lock(g_spawner_mutex);
  if (g_spawner_stopped && g_spawner_owner == ::getpid()) return nullptr;
  if (g_spawner == nullptr || g_spawner_owner != ::getpid()) {
    g_spawner = new SpawnerThread();
    g_spawner_owner = ::getpid();
    g_spawner_stopped = false;
  }
  return g_spawner;
}

[[noreturn]] void child_failed(int report_fd, int err) {
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void run_child(const BoundSpawnPlan& p, pid_t parent, int report_fd) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(report_fd, errno);
  // The parent may have died before the request was made; nobody would signal us then.
  if (::getppid() != parent) ::_exit(127);
  if (::dup2(p.stdin_fd, 0) < 0 || ::dup2(p.stdout_fd, 1) < 0) child_failed(report_fd, errno);
  if (p.stderr_fd >= 0) {
    if (::dup2(p.stderr_fd, 2) < 0) child_failed(report_fd, errno);
  } else if (!p.inherit_stderr) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0) child_failed(report_fd, errno);
    if (null_fd != 2) {
      if (::dup2(null_fd, 2) < 0) child_failed(report_fd, errno);
      ::close(null_fd);
    }
  }
  if (p.working_dir != nullptr && ::chdir(p.working_dir) != 0) child_failed(report_fd, errno);
  // Nothing above 2 reaches the program; the report pipe closes itself at the exec.
  if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(report_fd) + 1, ~0u, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): one thread here
  ::execve(p.program, p.argv, p.envp);
  child_failed(report_fd, errno);
}

// Puts the guard into the group of `pid` (the child leads it); without one the group is killed.
Result<pid_t> guard_group(pid_t pid, int* group_guard) {
  const int guard = start_group_guard(pid);
  if (guard < 0) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error{"spawn: cannot guard the process group"};
  }
  if (group_guard != nullptr)
    *group_guard = guard;
  else
    ::close(guard);
  return pid;
}

// A child that leads its own group needs no death signal: its guard ends the group however
// this process ends. So it is started with posix_spawn, which does not copy this process's
// memory as a fork does (milliseconds for the host once the web view is loaded).
Result<pid_t> spawn_group_leader(const BoundSpawnPlan& p, int* group_guard) {
  SpawnPlan plan;
  plan.program = p.program;
  plan.argv = p.argv;
  plan.envp = p.envp;
  plan.working_dir = p.working_dir;
  plan.stdin_fd = p.stdin_fd;
  plan.stdout_fd = p.stdout_fd;
  plan.stderr_fd = p.stderr_fd >= 0 ? p.stderr_fd : p.inherit_stderr ? kInheritStream : kNullStream;
  plan.new_process_group = true;
  auto pid = spawn_process(plan);
  if (!pid) return pid;
  return guard_group(*pid, group_guard);
}

// A child without a group of its own asks for a death signal between fork and exec.
Result<pid_t> fork_exec(const BoundSpawnPlan& p) {
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    return Error{std::string("pipe: ") + std::generic_category().message(err)};
  }
  for (int& fd : report) {
    if (fd > 2) continue;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = high;
  }
  if (report[0] < 0 || report[1] < 0) {
    for (int fd : report)
      if (fd >= 0) ::close(fd);
    return Error{"pipe: no descriptor above 2"};
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::_Fork();
  if (pid == 0) run_child(p, parent, report[1]);
  const int fork_errno = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Error{std::string("fork: ") + std::generic_category().message(fork_errno)};
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error{std::string("spawn: ") + std::generic_category().message(err)};
  }
  return pid;
}

}  // namespace

Result<pid_t> spawn_bound_to_host(const BoundSpawnPlan& plan, int* group_guard) {
  if (plan.own_process_group) {
    // Its guard, not a death signal, ends it: no need for the spawner thread.
    {
      std::lock_guard<std::mutex> lock(g_spawner_mutex);
      if (g_stopped_in == ::getpid()) return Error{"spawn: the host is ending"};
    }
    return spawn_group_leader(plan, group_guard);
  }
  // Made here: between fork and exec nothing may allocate.
  const ChildEnvironment env(plan.envp);
  BoundSpawnPlan with_env = plan;
  with_env.envp = env.envp();
  std::packaged_task<Result<pid_t>()> task([&with_env] { return fork_exec(with_env); });
  auto answer = task.get_future();
  SpawnerThread* thread = spawner();
  if (thread == nullptr || !thread->run([&task] { task(); }))
    return Error{"spawn: the host is ending"};
  return answer.get();
}

void stop_bound_spawner() {
  SpawnerThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_spawner_mutex);
    g_stopped_in = ::getpid();
    if (g_spawner_owner != ::getpid()) return;
    g_spawner_stopped = true;
    thread = g_spawner;
  }
  if (thread != nullptr) thread->stop();
}

}  // namespace quellora
