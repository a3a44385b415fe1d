/*
 * Runs one loop on its own thread that appends both timed samples and lines received through a
 * channel to the performance files. Starting creates the channel and the thread first and only
 * then publishes the channel and the monitors' sinks, so a failed thread start leaves neither set.
 * Stopping undoes this from the outside in, then waits for the loop to finish.
 */
#include "diagnostics/performance_sampler.h"

#include <pthread.h>

#include "diagnostics/performance_channel.h"
#include "diagnostics/performance_files.h"
#include "diagnostics/performance_record.h"
#include "diagnostics/process_sample.h"
#include "platform/app_handle.h"
#include "relay/relay_monitor.h"

namespace quellora {

void run_performance_sampler(PerformanceChannel& channel, const std::filesystem::path& dir,
                             const SamplerOptions& options) {
  // Already due, so the first sample is taken at once.
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() >= due) {
      if (auto line = options.sample()) (void)append_performance_record(dir, *line, options.now());
      // The interval counts from the end of the previous sample, not from a fixed grid.
      due = std::chrono::steady_clock::now() + options.interval;
    }
    std::string line;
    // A received line leaves `due` as it is, and the next pass checks the clock again, so frequent
    // lines cannot put off a sample.
    switch (channel.receive_until(due, line)) {
      case PerformanceChannel::Received::line:
        (void)append_performance_record(dir, line, options.now());
        break;
      case PerformanceChannel::Received::timed_out:
        break;
      case PerformanceChannel::Received::closed:
        return;
    }
  }
}

std::unique_ptr<PerformanceSampler> PerformanceSampler::start(const HostFolders& app,
                                                              std::shared_ptr<AppState> state) {
  auto dir = app.diagnostics_dir();
  if (!dir) return nullptr;
  std::unique_ptr<PerformanceSampler> sampler(new PerformanceSampler);
  sampler->channel_ = std::make_shared<PerformanceChannel>();

  SamplerOptions options;
  const std::string version = app.version();
  // The captured `state` shares ownership, which keeps it alive for as long as the thread holds
  // these options.
  options.sample = [state, version]() -> std::optional<std::string> {
    const ProcessSample sample = take_process_sample(*state);
    return performance_line(version, sample.generation, sample.relay_pid, sample.event);
  };
  try {
    // Everything the loop needs is captured by value, so the thread refers to neither `app` nor
    // the sampler object.
    sampler->thread_ = std::thread([channel = sampler->channel_, folder = *dir, options] {
      // Linux keeps 15 bytes of a thread's name; a longer one is refused outright.
      pthread_setname_np(pthread_self(), "relay-perf");
      run_performance_sampler(*channel, folder, options);
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  set_performance_channel(sampler->channel_);
  RelayPerformanceSinks sinks;
  sinks.performance_line = [](AppHandle& a, std::uint64_t generation, std::uint32_t pid,
                              std::string_view text) {
    forward_performance_line(a, generation, pid, text);
  };
  sinks.connection_timing = [](AppHandle& a, std::uint64_t generation, std::uint32_t pid,
                               std::string_view kind, std::uint64_t elapsed_ms) {
    record_connection_timing(a, generation, pid, kind, elapsed_ms);
  };
  set_relay_performance_sinks(std::move(sinks));
  return sampler;
}

PerformanceSampler::~PerformanceSampler() {
  stop();
}

void PerformanceSampler::stop() {
  // The sources go first and the channel closes before the join: the loop returns only on a closed
  // channel, so joining earlier would wait forever.
  set_relay_performance_sinks({});
  set_performance_channel(nullptr);
  if (channel_) channel_->close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quellora
