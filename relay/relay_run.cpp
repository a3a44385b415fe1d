#include "relay_run.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "control_lines.h"
#include "core/environment.h"
#include "service_probe.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first look at the service after a connection, and the longest pause between two looks
// while the connection holds; a performance sample at most this often.
constexpr std::chrono::seconds kFirstConnectedPause{30};
constexpr std::chrono::seconds kLastConnectedPause{300};
constexpr std::chrono::seconds kSampleInterval{60};

// Shared with the detached reader and signal threads, which may still be inside them while the
// process ends: never destroyed, so the end of main cannot pull them away.
std::mutex& g_mutex = *new std::mutex;
std::condition_variable& g_wake = *new std::condition_variable;
bool g_stop = false;
std::atomic<bool> g_stopping{false};
std::mutex g_print_mutex;

void print(FILE* stream, const std::string& line) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

// Sleeps up to `d`; answers false when the run was asked to end.
bool wait_for(Clock::duration d) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return !g_wake.wait_for(lock, d, [] { return g_stop; });
}

void request_stop() {
  // Notified under the lock so that no waiter can miss it.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stop = true;
  g_stopping.store(true);
  g_wake.notify_all();
}

// Reported from the main thread at the start and from the control-line reader on a retry.
std::mutex g_file_access_mutex;
std::optional<bool> g_file_access_limited;

// `always`: answer with the current state even when it has not changed.
void report_file_access(bool always = false) {
  std::lock_guard<std::mutex> lock(g_file_access_mutex);
  if (always) g_file_access_limited.reset();
  const std::string workspace = env_or("RELAY_WORKSPACE", "");
  DIR* dir = workspace.empty() ? nullptr : ::opendir(workspace.c_str());
  const bool limited = dir == nullptr;
  if (dir != nullptr) ::closedir(dir);
  if (g_file_access_limited == limited) return;
  g_file_access_limited = limited;
  print(stdout, limited ? "Quellora file access limited" : "Quellora file access recovered");
}

void read_control_lines() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const ControlAnswer answer = answer_control_line(line);
    if (answer.line) print(stdout, *answer.line);
    if (answer.retry_file_access) report_file_access(/*always=*/true);
  }
  // The host holds the other end for as long as it runs: an end of input means the host is
  // gone (or let go of this run), and a Relay must never outlive its host.
  request_stop();
}

// `interval_ms`: the time since the previous sample (or the start).
void print_sample(Clock::time_point started, long long interval_ms) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto rss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  nlohmann::json sample = {
      {"event", "relay_sample"},
      {"rss_bytes", rss},
      {"heap_used_bytes", 0},
      {"heap_total_bytes", 0},
      {"external_bytes", 0},
      {"cpu_percent", 0},
      {"event_loop_delay_max_ms", 0},
      {"uptime_ms",
       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()},
      {"sample_interval_ms", interval_ms},
  };
  print(stdout, "quellora:performance:" + sample.dump());
}

void print_startup_timing(const char* phase, Clock::time_point since, bool ok) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  nlohmann::json timing = {{"event", "startup_phase"},
                           {"phase", phase},
                           {"duration_ms", ms.count()},
                           {"status", ok ? "ok" : "failed"}};
  print(stdout, "quellora:performance:" + timing.dump());
}

// For the host's benchmark, in test mode only: the number of ordinary output lines to write as
// fast as the pipe takes them right after the first start-up phase, before ending; 0 for none.
unsigned long long flood_lines() {
  const auto lines = quellora::test_seam("TAMBRIX_TEST_RELAY_FLOOD_LINES");
  if (!lines) return 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(lines->c_str(), &end, 10);
  return end != nullptr && *end == '\0' ? n : 0;
}

// Writes `count` copies of an ordinary progress line in large blocks, bypassing stdio.
void flood_output(unsigned long long count) {
  constexpr std::string_view kLine = "Quellora Relay poll: 0 new items, 12 ms\n";
  constexpr unsigned long long kPerBlock = 16384;
  std::string block;
  block.reserve(kLine.size() * kPerBlock);
  for (unsigned long long i = 0; i < kPerBlock; ++i) block += kLine;
  std::lock_guard<std::mutex> lock(g_print_mutex);
  std::fflush(stdout);
  while (count > 0) {
    const unsigned long long lines = std::min(count, kPerBlock);
    std::string_view left(block.data(), lines * kLine.size());
    while (!left.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    count -= lines;
  }
}

void watch_signals(sigset_t set) {
  int sig = 0;
  ::sigwait(&set, &sig);
  request_stop();
}

}  // namespace

int run_relay() {
  // The terminate signal is taken by one thread, so every other thread can finish cleanly.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(watch_signals, set).detach();

  const auto started = Clock::now();
  const bool performance = env_or("RELAY_PERFORMANCE_DIAGNOSTICS", "") == "1";
  const std::string origin = normalize_origin(env_or("RELAY_SERVER_URL", ""));
  if (origin.empty()) {
    print(stderr, "Quellora Relay startup failed: local_state");
    return 78;
  }

  auto stage = Clock::now();
  print(stdout, "quellora:startup_phase:local_state");
  if (const unsigned long long flood = flood_lines(); flood > 0) {
    flood_output(flood);
    return 0;
  }
  if (performance) print_startup_timing("local_state", stage, true);
  stage = Clock::now();
  print(stdout, "quellora:startup_phase:agents");
  std::thread(read_control_lines).detach();
  report_file_access();
  stage = Clock::now();
  print(stdout, "quellora:startup_phase:registration");

  bool connected = false, connected_once = false;
  auto backoff = std::chrono::seconds(1);
  // While connected and nothing changes, the service is looked at less and less often: an
  // idle Relay should not wake its host every half minute to say nothing.
  auto connected_pause = kFirstConnectedPause;
  auto last_sample = started;
  for (;;) {
    const ProbeResult probe = probe_service(origin, 10000, &g_stopping);
    if (g_stopping.load()) break;
    if (probe.ok && !connected) {
      if (!connected_once) {
        if (performance) print_startup_timing("registration", stage, true);
        print(stdout, "quellora:startup_phase:initial_sync");
        print(stdout, "quellora:startup_phase:polling");
        print(stdout, "quellora:startup_phase:hooks");
        print(stdout, "Relay connected to " + origin);
      } else {
        print(stdout, "Relay reconnected");
      }
      connected = connected_once = true;
      backoff = std::chrono::seconds(1);
      connected_pause = kFirstConnectedPause;
    } else if (!probe.ok) {
      connected = false;
      connected_pause = kFirstConnectedPause;
      print(stderr, "Quellora Relay reconnecting: " + probe.reason);
    }
    if (performance && Clock::now() - last_sample >= kSampleInterval) {
      const auto now = Clock::now();
      print_sample(
          started,
          std::chrono::duration_cast<std::chrono::milliseconds>(now - last_sample).count());
      last_sample = now;
    }
    const auto pause = connected ? connected_pause : backoff;
    if (connected) {
      connected_pause = std::min(connected_pause * 2, kLastConnectedPause);
    } else {
      backoff = std::min(backoff * 2, std::chrono::seconds(30));
    }
    if (!wait_for(pause)) break;
  }
  return 0;
}
