// A host-like parent for tests of what must not outlive the host: a fork of the test process
// that runs `in_host`, reports the pids it answers, and then ends at once (`then_exit`, with
// no destructor run) or waits to be killed. Whatever `in_host` starts must outlive the call:
// keep its handles somewhere static.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quellora::testing {

// The state letter of /proc/<pid>/stat ('R', 'S', 'T' stopped, 'Z' ended), or 0 when gone.
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

// Running: neither gone nor ended and waiting to be reaped by whoever adopted it.
inline bool process_alive(pid_t pid) {
  const char state = process_state(pid);
  return state != 0 && state != 'Z';
}

// The processes of process group `group`, read from /proc.
inline std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, parent, group.
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    if (rest >> state >> parent >> pgrp && pgrp == group) members.push_back(std::stoi(name));
  }
  return members;
}

// Waits for a kill to take effect; the bound only keeps a fault from hanging the test.
inline void wait_gone(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (process_alive(pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct ForkedHost {
  pid_t host = -1;
  std::vector<pid_t> reported;  // empty when the host reported nothing within a minute
};

inline ForkedHost fork_host(const std::function<std::vector<pid_t>()>& in_host, bool then_exit) {
  ForkedHost out;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return out;
  out.host = ::fork();
  if (out.host == 0) {
    const std::vector<pid_t> pids = in_host();
    const int count = static_cast<int>(pids.size());
    (void)!::write(report[1], &count, sizeof count);
    (void)!::write(report[1], pids.data(), pids.size() * sizeof(pid_t));
    if (then_exit) ::_exit(0);
    for (;;) ::pause();
  }
  ::close(report[1]);
  // A host stuck before its report must fail the test, not hang it.
  std::string bytes;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (bytes.size() >= sizeof(int)) {
      int count = 0;
      bytes.copy(reinterpret_cast<char*>(&count), sizeof count);
      const std::size_t want = sizeof(int) + static_cast<std::size_t>(count) * sizeof(pid_t);
      if (bytes.size() >= want) {
        out.reported.resize(static_cast<std::size_t>(count));
        bytes.copy(reinterpret_cast<char*>(out.reported.data()), want - sizeof(int), sizeof(int));
        break;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{report[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[256];
    const ssize_t n = ::read(report[0], chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  return out;
}

// Kills the forked host with SIGKILL and reaps it.
inline void kill_host(const ForkedHost& forked) {
  ::kill(forked.host, SIGKILL);
  while (::waitpid(forked.host, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace quellora::testing
