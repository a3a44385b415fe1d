#include "process/group_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "process/guard_loop.h"
#include "process/spawn.h"

namespace quellora {
namespace {

// The forker answers at once (it only forks a process that has nothing mapped beyond libc), so
// a forker that says nothing for this long is stopped or stuck, and guards are then forked here.
constexpr std::chrono::milliseconds kForkerAnswerLimit{2000};

// Waits until `sock` is ready for `events` or the deadline passes.
bool wait_ready(int sock, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{sock, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

bool send_request(int sock, pid_t group, int pipe_fd,
                  std::chrono::steady_clock::time_point deadline) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec data{&group, sizeof group};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &pipe_fd, sizeof(int));
  for (;;) {
    const ssize_t n = ::sendmsg(sock, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n == static_cast<ssize_t>(sizeof group);
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !wait_ready(sock, POLLOUT, deadline)) return false;
  }
}

// The forker's answer to one request: 0, or the errno of its fork; nothing by the deadline.
std::optional<int> receive_answer(int sock, std::chrono::steady_clock::time_point deadline) {
  int err = -1;
  for (;;) {
    if (!wait_ready(sock, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(sock, &err, sizeof err, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof err)) return err;
    if (n >= 0) return std::nullopt;  // closed: the forker has ended
    if (errno != EINTR && errno != EAGAIN) return std::nullopt;
  }
}

std::mutex g_forker_mutex;
int g_forker_sock = -1;
pid_t g_forker_pid = -1;
pid_t g_forker_owner = 0;  // the process that started it; a fork of that process has none

// Hands `pipe_fd` and `group` to the forker; false when there is none or it failed. The
// exchange is bounded: a forker that does not answer in time is given up for good, so a
// stopped one holds up a start once, briefly, and never again.
bool guard_through_forker(pid_t group, int pipe_fd) {
  pid_t given_up = -1;
  {
    std::lock_guard<std::mutex> lock(g_forker_mutex);
    if (g_forker_sock < 0 || g_forker_owner != ::getpid()) return false;
    const auto deadline = std::chrono::steady_clock::now() + kForkerAnswerLimit;
    std::optional<int> err;
    if (send_request(g_forker_sock, group, pipe_fd, deadline))
      err = receive_answer(g_forker_sock, deadline);
    if (err) return *err == 0;
    // Closing the socket also drops a late answer, which would otherwise be read as the next
    // request's.
    ::close(g_forker_sock);
    g_forker_sock = -1;
    given_up = g_forker_pid;
    g_forker_pid = -1;
  }
  // Killed and reaped outside the lock; SIGKILL ends a stopped process too. Not yet reaped, the
  // pid is still the forker's.
  ::kill(given_up, SIGKILL);
  while (::waitpid(given_up, nullptr, 0) < 0 && errno == EINTR) {
  }
  return false;
}

// The guard forked from this process, through a short-lived middle process so that the guard
// is nobody's child here and nothing has to reap it.
bool guard_from_here(pid_t group, int pipe_fd) {
  // The guard starts with every signal blocked, whatever this thread allows.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // fork, not _Fork: other threads may be inside a library (a sanitizer's runtime) whose locks
  // the fork handlers leave usable in the child. The middle has one thread.
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::_Fork() == 0) run_group_guard(group, pipe_fd);
    ::_exit(0);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (middle < 0) return false;
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return true;
}

std::string program_beside_this_one() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1) + kGuardName;
}

}  // namespace

void start_guard_forker() {
  const std::string program = program_beside_this_one();
  if (!program.empty() && ::access(program.c_str(), X_OK) == 0) start_guard_forker(program);
}

void start_guard_forker(const std::string& program) {
  std::lock_guard<std::mutex> lock(g_forker_mutex);
  if (g_forker_sock >= 0 && g_forker_owner == ::getpid()) return;
  int socks[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, socks) != 0) return;
  const pid_t host = ::getpid();
  const std::string host_arg = std::to_string(host);
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(host_arg.c_str()),
                        nullptr};
  char* const envp[] = {nullptr};
  SpawnPlan plan;
  plan.program = program.c_str();
  plan.argv = argv;
  plan.envp = envp;
  plan.stdin_fd = kNullStream;
  plan.stdout_fd = kNullStream;
  plan.descriptor_3 = socks[1];
  const auto pid = spawn_process(plan);
  ::close(socks[1]);
  if (!pid) {
    ::close(socks[0]);
    return;
  }
  g_forker_sock = socks[0];
  g_forker_pid = *pid;
  g_forker_owner = host;
}

int start_group_guard(pid_t group) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const bool started = guard_through_forker(group, fds[0]) || guard_from_here(group, fds[0]);
  ::close(fds[0]);
  if (!started) {
    ::close(fds[1]);
    return -1;
  }
  return fds[1];
}

}  // namespace quellora
