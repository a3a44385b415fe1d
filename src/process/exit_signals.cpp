#include "process/exit_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iterator>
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

// Written in the signal handler: lock-free atomics only.
std::atomic<int> g_came{0};              // the first exit signal; 0 before any
std::atomic<unsigned> g_count{0};        // how many came
std::atomic<std::int64_t> g_came_at{0};  // CLOCK_MONOTONIC nanoseconds of the first; 0 unknown
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "written in a signal handler");
// The handler wakes the start-up limit's thread through this pipe (both ends non-blocking).
int g_wake[2] = {-1, -1};

// The bound once the event loop has the signals. `g_limit_seconds`, `g_passed_on` and the
// message are written before the handler can read them, and not again.
std::atomic<bool> g_bounded{false};  // the handler starts the bound
std::atomic<bool> g_bound_started{false};
unsigned g_limit_seconds = 0;
struct sigaction g_passed_on[std::size(kExitSignals)];  // the event loop's handlers, behind ours
char g_bound_message[128];
std::size_t g_bound_message_size = 0;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Async-signal-safe: arms the alarm for what is left of the limit since the first signal.
void start_bound() {
  if (g_bound_started.exchange(true)) return;
  const std::int64_t limit_ns = std::int64_t{g_limit_seconds} * 1000000000;
  const std::int64_t came_at = g_came_at.load();
  const std::int64_t left_ns = came_at == 0 ? limit_ns : limit_ns - (monotonic_ns() - came_at);
  const std::int64_t seconds = (left_ns + 999999999) / 1000000000;
  ::alarm(seconds < 1 ? 1u : static_cast<unsigned>(seconds));
}

void note_exit_signal(int sig) {
  int none = 0;
  if (g_came.load() == 0) g_came_at.store(monotonic_ns());
  g_came.compare_exchange_strong(none, sig);
  g_count.fetch_add(1);
}

void on_exit_signal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  note_exit_signal(sig);
  if (g_bounded.load()) start_bound();
  if (g_wake[1] >= 0) {
    const char byte = 1;
    (void)!::write(g_wake[1], &byte, 1);
  }
  errno = saved;
  for (std::size_t i = 0; i < std::size(kExitSignals); ++i) {
    if (kExitSignals[i] != sig) continue;
    const struct sigaction& next = g_passed_on[i];
    if ((next.sa_flags & SA_SIGINFO) != 0 && next.sa_sigaction != nullptr)
      next.sa_sigaction(sig, info, context);
    else if ((next.sa_flags & SA_SIGINFO) == 0 && next.sa_handler != SIG_DFL &&
             next.sa_handler != SIG_IGN)
      next.sa_handler(sig);
  }
}

// Puts `handler` on `sig` and unblocks it for the calling thread. Async-signal-safe.
void handle_and_unblock(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// Ends the process as one that does not catch `sig` would have ended. Async-signal-safe.
[[noreturn]] void end_as_signal_would(int sig) {
  handle_and_unblock(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);
}

// The bound passed: the process ends by the signal that asked it to.
void on_exit_limit(int) {
  (void)!::write(STDERR_FILENO, g_bound_message, g_bound_message_size);
  end_as_signal_would(g_came.load());
}

struct sigaction our_action() {
  struct sigaction action {};
  action.sa_sigaction = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  return action;
}

// Puts the host's handler on every exit signal and unblocks them.
void handle_exit_signals() {
  const struct sigaction action = our_action();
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
  end_as_signal_would(sig);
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

// Holds the calling thread while `more` answers true, a minute at most, when TAMBRIX_TEST_PAUSE_AT
// names `step`.
template <typename More>
void pause_at(std::string_view step, More more) {
  const auto pause = test_seam("TAMBRIX_TEST_PAUSE_AT");
  if (!pause || *pause != step) return;
  std::fprintf(stderr, "quellora: paused at %.*s\n", static_cast<int>(step.size()), step.data());
  std::fflush(stderr);
  const auto until = Clock::now() + kPauseLimit;
  while (more() && Clock::now() < until) std::this_thread::sleep_for(kPauseLook);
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
  pause_at(step, [] { return !exit_signal_came(); });
  return exit_signal_came();
}

void pause_for_exit_signal_at(std::string_view step) {
  const unsigned before = g_count.load();
  pause_at(step, [before] { return g_count.load() == before; });
}

void hold_at(std::string_view step) {
  pause_at(step, [] { return true; });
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

void bound_exit_signals(std::chrono::seconds limit) {
  static std::once_flag once;
  std::call_once(once, [limit] {
    g_limit_seconds = static_cast<unsigned>(limit.count());
    const int n =
        std::snprintf(g_bound_message, sizeof g_bound_message,
                      "Quellora: the host did not end within %u s of the exit signal; ending now\n",
                      g_limit_seconds);
    g_bound_message_size = n > 0 ? std::min<std::size_t>(n, sizeof g_bound_message - 1) : 0;
    handle_and_unblock(SIGALRM, on_exit_limit);
    g_bounded.store(true);
    // The handlers the event loop put on the signals are read before ours takes their place,
    // and passed every signal from then on.
    const struct sigaction ours = our_action();
    for (std::size_t i = 0; i < std::size(kExitSignals); ++i) {
      struct sigaction current {};
      ::sigaction(kExitSignals[i], nullptr, &current);
      if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != on_exit_signal)
        g_passed_on[i] = current;
      ::sigaction(kExitSignals[i], &ours, nullptr);
    }
  });
  if (exit_signal_came()) start_bound();
}

void bound_exit_after(int sig) {
  if (!g_bounded.load()) return;
  if (g_came.load() == 0) note_exit_signal(sig);
  start_bound();
}

}  // namespace quellora
