// The performance sampler thread (named "relay-perf"): samples the host and the Relay about every 15 seconds and
// appends the sample and every performance line the monitors hand over to the performance
// files. It is the only writer of those files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quellora {

class AppState;
class HostFolders;
class PerformanceChannel;

struct SamplerOptions {
  std::chrono::milliseconds interval{15000};
  // Builds one `process_sample` line; the real one measures with /bin/ps.
  std::function<std::optional<std::string>()> sample;
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

// Runs until the channel is closed (and emptied).
void run_performance_sampler(PerformanceChannel& channel, const std::filesystem::path& dir,
                             const SamplerOptions& options);

// The start-up stage: resolves the diagnostics folder, makes the process-wide channel, connects
// the Relay monitors' performance lines to it and starts the thread. Without a folder or a
// thread nothing runs and performance lines find no channel.
class PerformanceSampler {
 public:
  static std::unique_ptr<PerformanceSampler> start(const HostFolders& app,
                                                   std::shared_ptr<AppState> state);
  ~PerformanceSampler();  // stop()

  // Disconnects the monitors, closes the channel (what it holds is still written) and joins
  // the thread; once is enough.
  void stop();

 private:
  PerformanceSampler() = default;
  std::shared_ptr<PerformanceChannel> channel_;
  std::thread thread_;
};

}  // namespace quellora
