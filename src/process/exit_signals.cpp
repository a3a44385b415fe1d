#include "process/exit_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "core/environment.h"

namespace quellora {
namespace {

using Clock = std::chrono::steady_clock;

// A test that paused start-up and never sends its signal must not hold the host for ever.
constexpr std::chrono::seconds kPauseLimit{60};
constexpr std::chrono::milliseconds kPauseLook{5};

std::atomic<int> g_came{0};  // the first exit signal; 0 before any
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
// The handler wakes the start-up limit's thread through this pipe (both ends non-blocking).
int g_wake[2] = {-1, -1};

void on_exit_signal(int sig) {
  const int saved = errno;
  int none = 0;
  g_came.compare_exchange_strong(none, sig);
  if (g_wake[1] >= 0) {
    const char byte = 1;
    (void)!::write(g_wake[1], &byte, 1);
  }
  errno = saved;
}

// Puts the host's handler on every exit signal and unblocks them.
void handle_exit_signals() {
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kExitSignals) {
    ::sigaction(sig, &action, nullptr);
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The start-up is held past its limit: it ends as a program that does not catch the signal.
[[noreturn]] void end_by_signal(int sig, std::chrono::milliseconds limit) {
  std::fprintf(stderr,
               "Quellora: start-up did not end within %lld ms of the exit signal; ending now\n",
               static_cast<long long>(limit.count()));
  std::fflush(stderr);
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void drain_wake_pipe() {
  char buffer[64];
  while (::read(g_wake[0], buffer, sizeof buffer) > 0) {
  }
}

void bound_start_up(int stop_fd, std::chrono::milliseconds limit) {
  pthread_setname_np(pthread_self(), "exit-limit");
  std::optional<Clock::time_point> deadline;
  for (;;) {
    if (!deadline && g_came.load() != 0) deadline = Clock::now() + limit;
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) end_by_signal(g_came.load(), limit);
      timeout = static_cast<int>(left.count());
    } else if (g_wake[0] < 0) {
      timeout = 100;  // no pipe to be woken through: look again now and then
    }
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return;
    if (n > 0 && fds[0].revents != 0) return;
    if (n > 0 && fds[1].revents != 0) drain_wake_pipe();
  }
}

struct StartLimit {
  std::thread thread;
  int stop_fd = -1;
};

std::mutex g_limit_mutex;
StartLimit* g_limit = nullptr;

}  // namespace

void catch_exit_signals() {
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  handle_exit_signals();
}

bool exit_signal_came() {
  return g_came.load() != 0;
}

bool leave_start_at(std::string_view step) {
  if (const auto pause = test_seam("TAMBRIX_TEST_PAUSE_AT"); pause && *pause == step) {
    std::fprintf(stderr, "quellora: paused at %.*s\n", static_cast<int>(step.size()), step.data());
    std::fflush(stderr);
    const auto until = Clock::now() + kPauseLimit;
    while (!exit_signal_came() && Clock::now() < until) std::this_thread::sleep_for(kPauseLook);
  }
  return exit_signal_came();
}

void start_exit_limit(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(g_limit_mutex);
  if (g_limit != nullptr) return;
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) return;
  g_limit = new StartLimit{std::thread(bound_start_up, stop_fd, limit), stop_fd};
}

void end_start_exit_limit() {
  StartLimit* limit = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_limit_mutex);
    std::swap(limit, g_limit);
  }
  if (limit == nullptr) return;
  const std::uint64_t one = 1;
  while (::write(limit->stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  limit->thread.join();
  ::close(limit->stop_fd);
  delete limit;
}

}  // namespace quellora
