// One sample of the host's and the Relay's resident memory and processor share, measured
// with /bin/ps under a 2-second limit and checked line by line before any value is used.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellora {

class AppState;

// What the sampler sees of the Relay run, read without waiting for the runtime lock.
struct RelayView {
  std::string phase;
  std::uint64_t generation = 0;
  std::optional<std::uint32_t> pid;
  bool operator==(const RelayView&) const = default;
};
// Nothing when the runtime lock is held by someone else.
std::optional<RelayView> relay_pid_for_sampling(AppState& state);

struct ProcessMeasurement {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint64_t rss_bytes = 0;
  double cpu_percent = 0;
};

// The accepted lines of `ps -o pid=,ppid=,rss=,%cpu=` output, or nothing when any line fails
// its checks (the whole output is then rejected).
std::optional<std::vector<ProcessMeasurement>> parse_ps_output(
    std::string_view output, const std::vector<std::uint32_t>& asked);

// Runs /bin/ps for `pids` (2 s, 1,024 bytes of output, LC_ALL=C only); nothing on failure.
std::optional<std::string> run_ps(const std::vector<std::uint32_t>& pids);

struct SampleSeams {
  std::function<std::optional<std::string>(const std::vector<std::uint32_t>&)> run_ps =
      &::quellora::run_ps;
  std::uint32_t desktop_pid = 0;  // 0: this process
};

// The `process_sample` event object (without the envelope) plus the generation and Relay pid
// of the first look, which the envelope carries.
struct ProcessSample {  // NOLINT(bugprone-exception-escape): json moves without throwing
  nlohmann::json event;
  std::uint64_t generation = 0;
  std::optional<std::uint32_t> relay_pid;
};
ProcessSample take_process_sample(AppState& state, const SampleSeams& seams = {});

}  // namespace quellora
