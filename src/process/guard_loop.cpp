#include "process/guard_loop.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quellora {
namespace {

// The group and the pipe end of the next request; false once the host's end has closed.
bool receive_request(int sock, pid_t* group, int* pipe_fd) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec data{group, sizeof *group};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(sock, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof *group)) return false;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS ||
      header->cmsg_len != CMSG_LEN(sizeof(int)))
    return false;
  std::memcpy(pipe_fd, CMSG_DATA(header), sizeof(int));
  return true;
}

}  // namespace

void run_group_guard(pid_t group, int pipe_fd) {
  (void)::prctl(PR_SET_NAME, kGuardName);
  (void)::setpgid(0, group);
  if (pipe_fd > 0) ::close_range(0, static_cast<unsigned>(pipe_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(pipe_fd) + 1, ~0u, 0);
  char byte;
  for (;;) {
    const ssize_t n = ::read(pipe_fd, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::kill(-group, SIGKILL);
  ::_exit(0);
}

// The forker itself, async-signal-safe calls only. It ends when the host's end of the socket
// closes, or with the host's main thread.
void serve_guards(int sock, pid_t host) {
  (void)::prctl(PR_SET_NAME, kGuardName);
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != host) ::_exit(0);
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);  // NOLINT(concurrency-mt-unsafe): one thread here
  // Guards are nobody's business here: the kernel reaps them.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, nullptr);
  if (sock > 0) ::close_range(0, static_cast<unsigned>(sock) - 1, 0);
  ::close_range(static_cast<unsigned>(sock) + 1, ~0u, 0);
  for (;;) {
    pid_t group = 0;
    int pipe_fd = -1;
    if (!receive_request(sock, &group, &pipe_fd)) ::_exit(0);
    const pid_t guard = ::_Fork();
    if (guard == 0) run_group_guard(group, pipe_fd);
    const int err = guard < 0 ? errno : 0;
    ::close(pipe_fd);
    (void)::send(sock, &err, sizeof err, MSG_NOSIGNAL);
  }
}

}  // namespace quellora
