// Process samples: the checks on /bin/ps output and the two looks at the Relay run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "core/relay_config.h"
#include "core/state/app_state.h"
#include "diagnostics/process_sample.h"
#include "process/child_process.h"

namespace quellora {
namespace {

using json = nlohmann::json;

// Builds a state whose runtime record describes a Relay run, though no process is started. The
// fields are written without runtime_mutex because no other thread has the state yet. The default
// generation of 3 differs from the 0 an unavailable view reports, so a test can tell the two
// apart.
std::shared_ptr<AppState> state_with_relay(RelayPhase phase, std::optional<std::uint32_t> pid,
                                           std::uint64_t generation = 3) {
  auto state = std::make_shared<AppState>(RelayConfig{}, UiLanguage{});
  state->runtime.phase = phase;
  state->runtime.pid = pid;
  state->runtime.generation = generation;
  return state;
}

TEST(PsOutput, AcceptsOnlyWellFormedLinesForAskedIds) {
  struct Case {
    const char* name;
    const char* output;
    bool accepted;
  };
  // One bad line rejects the whole output, while no lines at all is accepted. The memory column is
  // in KiB: 1073741824 is 2^30 KiB, which is 2^40 bytes and still passes; one KiB more is refused.
  const Case cases[] = {
      {"two lines", " 100  1  2048  0.5\n 200 100 1024 12.0\n", true},
      {"carriage returns and blank lines", "100 1 2048 0.5\r\n\n", true},
      {"nothing", "", true},
      {"five fields", "100 1 2048 0.5 x\n", false},
      {"an id not asked for", "300 1 2048 0.5\n", false},
      {"the same id twice", "100 1 2048 0.5\n100 1 2048 0.5\n", false},
      {"memory above 2^40", "100 1 1073741825 0.5\n", false},
      {"memory at 2^40", "100 1 1073741824 0.5\n", true},
      {"negative share", "100 1 2048 -0.5\n", false},
      {"share above its bound", "100 1 2048 100000.1\n", false},
      {"share not a number", "100 1 2048 nan\n", false},
      {"pid not a number", "1x0 1 2048 0.5\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_ps_output(c.output, {100, 200}).has_value(), c.accepted) << c.name;
  const auto lines = parse_ps_output("100 1 2048 0.5\n", {100});
  // Stops the test here, since the next line would otherwise read an empty optional.
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ((*lines)[0].rss_bytes, 2048u * 1024);
}

TEST(ProcessSample, WithTheRelayStoppedAsksForTheHostOnly) {
  auto state = state_with_relay(RelayPhase::stopped, std::nullopt, 0);
  std::vector<std::uint32_t> asked;
  SampleSeams seams;
  seams.desktop_pid = 100;
  // Stands in for /bin/ps and notes which ids were asked for, so the test can show that a Relay
  // without a pid adds none.
  seams.run_ps = [&](const std::vector<std::uint32_t>& pids) -> std::optional<std::string> {
    asked = pids;
    return "100 1 2048 0.5\n";
  };
  const auto sample = take_process_sample(*state, seams);
  EXPECT_EQ(asked, std::vector<std::uint32_t>{100});
  EXPECT_EQ(sample.event["phase"], "stopped");
  EXPECT_EQ(sample.event["desktop_rss_bytes"], 2048u * 1024);
  // A value that was not measured is null, so it can't be mistaken for a measured zero.
  EXPECT_TRUE(sample.event["relay_rss_bytes"].is_null());
  EXPECT_FALSE(sample.relay_pid.has_value());
}

TEST(ProcessSample, RelayValuesNeedTheHostAsParentAndTheSameRun) {
  struct Case {
    const char* name;
    const char* output;
    bool restart_between_looks;
    bool relay_measured;
    bool desktop_measured;
  };
  // The second column is the parent id. The Relay's line counts only when it names the host, 100;
  // with parent 7 its values are withheld and the host's stay. The trailing x in the last case
  // fails the whole parse, so the host loses its values too.
  const Case cases[] = {
      {"measured", "100 1 2048 0.5\n200 100 4096 3.5\n", false, true, true},
      {"another parent", "100 1 2048 0.5\n200 7 4096 3.5\n", false, false, true},
      {"restarted between the looks", "100 1 2048 0.5\n200 100 4096 3.5\n", true, false, true},
      {"rejected output", "100 1 2048 0.5\n200 100 4096 3.5 x\n", false, false, false},
  };
  for (const auto& c : cases) {
    auto state = state_with_relay(RelayPhase::connected, 200);
    SampleSeams seams;
    seams.desktop_pid = 100;
    seams.run_ps = [&](const std::vector<std::uint32_t>& pids) -> std::optional<std::string> {
      EXPECT_EQ(pids, (std::vector<std::uint32_t>{100, 200}));
      // The fake ps runs between the two looks at the runtime record, so raising the generation
      // from 3 to 4 here plays a Relay restarted in the meantime, even though the pid stays the
      // same.
      if (c.restart_between_looks) state->runtime.generation += 1;
      return std::string(c.output);
    };
    const auto sample = take_process_sample(*state, seams);
    EXPECT_EQ(!sample.event["relay_rss_bytes"].is_null(), c.relay_measured) << c.name;
    EXPECT_EQ(!sample.event["relay_cpu_percent"].is_null(), c.relay_measured) << c.name;
    EXPECT_EQ(!sample.event["desktop_rss_bytes"].is_null(), c.desktop_measured) << c.name;
    // The sample keeps the generation and pid of the first look, even in the restart case, where
    // the record already says 4.
    EXPECT_EQ(sample.generation, 3u) << c.name;
    EXPECT_EQ(sample.relay_pid, std::optional<std::uint32_t>(200)) << c.name;
  }
}

TEST(ProcessSample, ABusyRuntimeLockMakesTheViewUnavailable) {
  auto state = state_with_relay(RelayPhase::connected, 200);
  // Held by this thread until the test ends, so the sampler has to give up on the mutex: waiting
  // for it would never finish.
  std::lock_guard<std::mutex> busy(state->runtime_mutex);
  SampleSeams seams;
  seams.desktop_pid = 100;
  seams.run_ps = [](const std::vector<std::uint32_t>&) -> std::optional<std::string> {
    return "100 1 2048 0.5\n";
  };
  const auto sample = take_process_sample(*state, seams);
  EXPECT_EQ(sample.event["phase"], "unavailable");
  // Zero, not the record's 3: nothing is taken from a record that could not be locked.
  EXPECT_EQ(sample.generation, 0u);
  EXPECT_FALSE(sample.relay_pid.has_value());
}

// No seams are passed, so this test process is the host. The child is spawned from it and thereby
// meets the parent check.
TEST(ProcessSample, MeasuresARealChildWithTheRealPs) {
  SpawnOptions options;
  options.program = "/bin/sleep";
  // Long enough for the child to be alive when ps looks.
  options.args = {"30"};
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.ok());
  auto state = state_with_relay(RelayPhase::connected, static_cast<std::uint32_t>((*child)->pid()));
  const auto sample = take_process_sample(*state);
  (void)(*child)->send_signal(SIGKILL);
  EXPECT_GT(sample.event["desktop_rss_bytes"].get<std::uint64_t>(), 0u);
  // Asks for a float, so an idle share must be stored as 0.0; an integer 0 would fail.
  EXPECT_TRUE(sample.event["desktop_cpu_percent"].is_number_float());
  EXPECT_FALSE(sample.event["relay_rss_bytes"].is_null());
}

}  // namespace
}  // namespace quellora
