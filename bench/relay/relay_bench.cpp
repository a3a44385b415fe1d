// How quickly the host notices the Relay's exit, and how many output lines the monitor handles.
// Run: build-*/bench/relay/relay_bench
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/state/app_state.h"
#include "diagnostics/performance_channel.h"
#include "diagnostics/performance_record.h"
#include "process/child_process.h"
#include "relay/relay_child.h"
#include "relay/relay_monitor.h"
#include "relay/stop_relay.h"
#include "support/fake_app_handle.h"
#include "support/temp_dir.h"

namespace {

using namespace quellora;

std::string g_self;

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The child prints the instant it exits, so the parent can measure from there to the moment
// it sees the termination.
void BM_ExitSeen(benchmark::State& bench) {
  for (auto _ : bench) {
    SpawnOptions options;
    options.program = g_self;
    options.args = {"--exit-now"};
    auto child = ChildProcess::spawn(options);
    if (!child) {
      bench.SkipWithError("spawn failed");
      return;
    }
    std::int64_t exited_at = 0;
    for (;;) {
      OutputEvent ev = (*child)->next_event();
      if (ev.kind == OutputEvent::Kind::stdout_line) exited_at = std::stoll(ev.bytes);
      if (ev.kind == OutputEvent::Kind::terminated || ev.kind == OutputEvent::Kind::end) break;
    }
    bench.SetIterationTime(static_cast<double>(monotonic_ns() - exited_at) / 1e9);
  }
}
BENCHMARK(BM_ExitSeen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// A stop of a cooperative process: terminate signal through the pidfd until the exit is seen.
void BM_StopCooperative(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"600"};
    auto child = ChildProcess::spawn(options);
    if (!child) {
      bench.SkipWithError("spawn failed");
      return;
    }
    RelayChild relay(*child);
    bench.ResumeTiming();
    if (!kill_relay_child(relay)) bench.SkipWithError("stop failed");
  }
}
BENCHMARK(BM_StopCooperative)->Unit(benchmark::kMicrosecond)->Iterations(100);

// A run of generation 1 in `phase`, with a fake application and a private diagnostics folder.
struct BenchRun {
  explicit BenchRun(RelayPhase phase) : app(state) {
    app.set_diagnostics_dir(dir.path());
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    state->runtime.generation = 1;
    state->runtime.phase = phase;
  }
  testing::TempDir dir;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(RelayConfig{}, kUiLanguageEnglish);
  testing::FakeAppHandle app;
};

// Lines through the monitor's classification and record updates. The lifecycle file is written
// for each error line below its class limit, as in a real run.
void BM_MonitorLines(benchmark::State& bench) {
  BenchRun run(RelayPhase::connected);
  auto& state = run.state;
  auto& app = run.app;
  RelayMonitor monitor(app, state, 1, 1, std::chrono::steady_clock::now(),
                       ConnectionTiming{std::chrono::steady_clock::now(), std::nullopt, true});
  const std::vector<OutputEvent> lines = {
      {OutputEvent::Kind::stdout_line, "quellora:performance:{\"event\":\"relay_sample\"}", {}, {}},
      {OutputEvent::Kind::stderr_line, "Error: something unclassified happened here", {}, {}},
      {OutputEvent::Kind::stderr_line, "open ENOENT /some/where/file.json", {}, {}},
      {OutputEvent::Kind::stdout_line, "quellora:browser_key:1-1:ok", {}, {}},
      {OutputEvent::Kind::stdout_line, "plain progress output of the relay", {}, {}},
  };
  std::size_t i = 0;
  for (auto _ : bench) {
    monitor.handle(lines[i++ % lines.size()]);
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}
BENCHMARK(BM_MonitorLines);

// The same mix of lines without and with the Relay's performance lines, with the performance
// sinks installed as at start-up: the limiter must keep performance lines cheap, so the two
// rates stay within about 10% of each other.
void monitor_mix(benchmark::State& bench, bool with_performance) {
  BenchRun run(RelayPhase::connected);
  auto& state = run.state;
  auto& app = run.app;
  auto channel = std::make_shared<PerformanceChannel>();
  set_performance_channel(channel);
  RelayPerformanceSinks sinks;
  sinks.performance_line = [](AppHandle& a, std::uint64_t generation, std::uint32_t pid,
                              std::string_view text) {
    forward_performance_line(a, generation, pid, text);
  };
  set_relay_performance_sinks(std::move(sinks));
  RelayMonitor monitor(app, state, 1, 1, std::chrono::steady_clock::now(),
                       ConnectionTiming{std::chrono::steady_clock::now(), std::nullopt, true});
  std::vector<OutputEvent> lines = {
      {OutputEvent::Kind::stdout_line, "plain progress output of the relay", {}, {}},
      {OutputEvent::Kind::stdout_line, "quellora:browser_key:1-1:ok", {}, {}},
      {OutputEvent::Kind::stdout_line, "another line of ordinary relay output", {}, {}},
      {OutputEvent::Kind::stdout_line, "plain progress output of the relay", {}, {}},
  };
  // Lines of equal length, since decoding every line costs by its length.
  const std::string performance =
      "quellora:performance:{\"event\":\"startup_phase\",\"phase\":\"bootstrap\","
      "\"duration_ms\":12,\"status\":\"ok\"}";
  lines[2].bytes = with_performance ? performance : std::string(performance.size(), 'o');
  std::size_t i = 0;
  for (auto _ : bench) {
    monitor.handle(lines[i++ % lines.size()]);
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
  set_relay_performance_sinks({});
  set_performance_channel(nullptr);
}
void BM_MonitorMixWithoutPerformanceLines(benchmark::State& bench) {
  monitor_mix(bench, false);
}
void BM_MonitorMixWithPerformanceLines(benchmark::State& bench) {
  monitor_mix(bench, true);
}
BENCHMARK(BM_MonitorMixWithoutPerformanceLines)->Iterations(2000000);
BENCHMARK(BM_MonitorMixWithPerformanceLines)->Iterations(2000000);

// A Relay repeating "Relay connected to" while connected: 100,000 lines through the monitor
// with the real lifecycle log. Counts what reached the tray, the window and the log.
void BM_ConnectedFlood(benchmark::State& bench) {
  constexpr int kLines = 100000;
  const OutputEvent line{
      OutputEvent::Kind::stdout_line, "Relay connected to https://quellora.app", {}, {}};
  std::size_t refreshes = 0, events = 0, records = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    BenchRun run(RelayPhase::starting);
    auto& state = run.state;
    auto& app = run.app;
    {
      RelayMonitor monitor(app, state, 1, 1, std::chrono::steady_clock::now(),
                           ConnectionTiming{std::chrono::steady_clock::now(), std::nullopt, false});
      bench.ResumeTiming();
      for (int i = 0; i < kLines; ++i) monitor.handle(line);
    }
    bench.PauseTiming();
    refreshes = app.tray_refresh_attempts();
    events = app.events_named("relay-status").size();
    std::ifstream log(run.dir.path() / "relay-lifecycle.jsonl");
    records = static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n'));
    bench.ResumeTiming();
  }
  bench.counters["tray_refreshes"] = static_cast<double>(refreshes);
  bench.counters["status_events"] = static_cast<double>(events);
  bench.counters["lifecycle_records"] = static_cast<double>(records);
  bench.SetItemsProcessed(bench.iterations() * kLines);
}
BENCHMARK(BM_ConnectedFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

// Lines read from a real pipe by the process layer, end to end: the rate is by wall-clock
// time, so a writer held back by a slow reader shows.
void BM_PipeLines(benchmark::State& bench) {
  const std::int64_t count = 200000;
  for (auto _ : bench) {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {
        "-c", "yes 'Quellora Relay sync warning: slow poll' | head -n " + std::to_string(count)};
    options.env = {"PATH=/usr/bin:/bin"};
    auto child = ChildProcess::spawn(options);
    if (!child) {
      bench.SkipWithError("spawn failed");
      return;
    }
    std::int64_t seen = 0;
    for (;;) {
      OutputEvent ev = (*child)->next_event();
      if (ev.kind == OutputEvent::Kind::stdout_line) ++seen;
      if (ev.kind == OutputEvent::Kind::terminated || ev.kind == OutputEvent::Kind::end) break;
    }
    benchmark::DoNotOptimize(seen);
  }
  bench.SetItemsProcessed(bench.iterations() * count);
}
BENCHMARK(BM_PipeLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--exit-now") == 0) {
    std::printf("%lld\n", static_cast<long long>(monotonic_ns()));
    std::fflush(stdout);
    ::_exit(0);
  }
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) g_self.assign(self, static_cast<std::size_t>(n));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
