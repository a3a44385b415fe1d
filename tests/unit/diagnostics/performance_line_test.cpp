// Performance lines: the strict reading, the plausibility bounds, the record and the limit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diagnostics/performance_channel.h"
#include "diagnostics/performance_event.h"
#include "diagnostics/performance_limiter.h"
#include "diagnostics/performance_record.h"

namespace quellora {
namespace {

using json = nlohmann::json;

struct LineCase {
  const char* name;
  std::string text;
  bool accepted;
};

const std::string kPhase =
    R"({"event":"startup_phase","phase":"bootstrap","duration_ms":12,"status":"ok"})";
// The placeholders stand unquoted where numbers go, so spellings such as 3.0, 3e0 or 2^64 reach
// the parser exactly as a test wrote them.
const std::string kTiming =
    R"({"event":"operation_timing","operation":"polling","count":%C,"failed":%F,"total_ms":%T,"max_ms":%M})";
const std::string kSample =
    R"({"event":"relay_sample","rss_bytes":%R,"heap_used_bytes":%U,"heap_total_bytes":%H,"external_bytes":0,"cpu_percent":%P,"event_loop_delay_max_ms":1.5,"uptime_ms":1000,"sample_interval_ms":15000})";

// Replaces the first occurrence of each key, one after the other. Each key must be in the text:
// otherwise find gives npos and replace throws std::out_of_range.
std::string fill(std::string text, std::vector<std::pair<std::string, std::string>> values) {
  for (const auto& [key, value] : values) {
    const auto at = text.find(key);
    text.replace(at, key.size(), value);
  }
  return text;
}

std::string timing(const char* count, const char* failed, const char* total, const char* max) {
  return fill(kTiming, {{"%C", count}, {"%F", failed}, {"%T", total}, {"%M", max}});
}

std::string sample(const char* rss, const char* used, const char* total, const char* cpu) {
  return fill(kSample, {{"%R", rss}, {"%U", used}, {"%H", total}, {"%P", cpu}});
}

// A line has to pass both steps, the strict parse and then the bounds. A refused case therefore
// does not tell which step refused it, and the bounds are checked only on an event that was
// parsed.
bool accepted(const std::string& text) {
  auto event = parse_child_event(text);
  return event.ok() && is_plausible(*event);
}

TEST(PerformanceLine, ReadsStrictlyAndChecksBounds) {
  // Bounds are tried at the last accepted value and just past it: 604,800,000 ms is seven days,
  // 1,099,511,627,776 bytes is 2^40. Negative zero passes because it compares equal to zero. A
  // count must be written as a plain integer, so 3.0 and 3e0 fail although their value is 3. The
  // NUL case gives its length of 3, since a plain literal would end at the NUL and lose the
  // garbage after it.
  const std::vector<LineCase> cases = {
      {"startup phase", kPhase, true},
      {"white space after the object", kPhase + " \n\t", true},
      {"the event member last",
       R"({"phase":"hooks","duration_ms":1.25,"status":"failed","event":"startup_phase"})", true},
      {"an extra member",
       R"({"event":"startup_phase","phase":"bootstrap","duration_ms":12,"status":"ok","x":1})",
       false},
      {"a repeated member",
       R"({"event":"startup_phase","phase":"bootstrap","duration_ms":12,"duration_ms":13,"status":"ok"})",
       false},
      {"no status", R"({"event":"startup_phase","phase":"bootstrap","duration_ms":12})", false},
      {"status in other case",
       R"({"event":"startup_phase","phase":"bootstrap","duration_ms":12,"status":"OK"})", false},
      {"negative duration",
       R"({"event":"startup_phase","phase":"bootstrap","duration_ms":-1,"status":"ok"})", false},
      {"negative zero duration",
       R"({"event":"startup_phase","phase":"bootstrap","duration_ms":-0.0,"status":"ok"})", true},
      {"duration at seven days",
       R"({"event":"startup_phase","phase":"bootstrap","duration_ms":604800000,"status":"ok"})",
       true},
      {"duration above seven days",
       R"({"event":"startup_phase","phase":"bootstrap","duration_ms":604800001,"status":"ok"})",
       false},
      {"unknown stage",
       R"({"event":"startup_phase","phase":"warmup","duration_ms":1,"status":"ok"})", false},
      {"unknown event",
       R"({"event":"relay_boot","phase":"bootstrap","duration_ms":1,"status":"ok"})", false},
      {"trailing text", kPhase + " x", false},
      {"a NUL and garbage after the object", kPhase + std::string("\0{}", 3), false},
      {"not an object", "[1,2]", false},
      {"count zero", timing("0", "0", "1", "1"), false},
      {"count at its bound, all failed", timing("10000000", "10000000", "5", "5"), true},
      {"count above its bound", timing("10000001", "0", "5", "5"), false},
      {"failed above count", timing("3", "4", "5", "5"), false},
      {"max above total", timing("3", "0", "5", "6"), false},
      {"count written with a fraction", timing("3.0", "0", "5", "5"), false},
      {"count written with an exponent", timing("3e0", "0", "5", "5"), false},
      {"count above 64 bits", timing("18446744073709551616", "0", "5", "5"), false},
      {"integer number fields", timing("3", "1", "5", "5"), true},
      {"bytes at 2^40", sample("1099511627776", "0", "1", "0.5"), true},
      {"bytes above 2^40", sample("1099511627777", "0", "1", "0.5"), false},
      {"heap used above total", sample("1", "5", "4", "0.5"), false},
      {"cpu above its bound", sample("1", "0", "1", "100000.5"), false},
      {"negative byte count", sample("-1", "0", "1", "0.5"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepted(c.text), c.accepted) << c.name;
}

TEST(PerformanceLine, TheRecordCarriesTheEnvelopeWithSortedKeys) {
  auto event = parse_child_event(kPhase);
  ASSERT_TRUE(event.ok());
  auto line = performance_line("0.3.34", 7, 4242, child_event_to_value(*event));
  ASSERT_TRUE(line.has_value());
  const json record = json::parse(*line);
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  // The four members of the event are joined by five from the envelope: at, desktop_pid,
  // generation, relay_pid and version.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"at", "desktop_pid", "duration_ms", "event", "generation",
                                      "phase", "relay_pid", "status", "version"}));
  EXPECT_EQ(record["duration_ms"].get<double>(), 12);
  EXPECT_EQ(record["phase"], "bootstrap");
  EXPECT_EQ(record["generation"], 7);
  EXPECT_EQ(record["relay_pid"], 4242);
  EXPECT_EQ(record["version"], "0.3.34");
  EXPECT_EQ(line->find(' '), std::string::npos);
  // The files hold one record per line, so a newline inside a record would split it in two.
  EXPECT_EQ(line->find('\n'), std::string::npos);

  // The envelope replaces members of the same name; a missing pid is null; no object, no line.
  auto replaced = performance_line("1.0", 1, std::nullopt, json{{"version", "x"}, {"event", "e"}});
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(json::parse(*replaced)["version"], "1.0");
  EXPECT_TRUE(json::parse(*replaced)["relay_pid"].is_null());
  EXPECT_FALSE(performance_line("1.0", 1, std::nullopt, json::array()).has_value());
}

// The window is fixed, not sliding: it opens with the first line and gives back its whole
// allowance after 15 seconds. At start + 15 s a sliding window would still count the lines sent 1
// to 63 ms after the start and take just one more, whereas here 64 are taken at that single
// instant.
TEST(PerformanceLimiter, AcceptsSixtyFourPerFifteenSeconds) {
  using namespace std::chrono;
  PerformanceLineLimiter limiter;
  const auto start = steady_clock::time_point(hours(1));
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(limiter.try_accept(start + milliseconds(i))) << i;
  EXPECT_FALSE(limiter.try_accept(start + seconds(1)));
  EXPECT_FALSE(limiter.try_accept(start + milliseconds(14999)));
  // An instant before the window's start is still counted against it.
  EXPECT_FALSE(limiter.try_accept(start - seconds(5)));
  EXPECT_TRUE(limiter.try_accept(start + seconds(15)));
  for (int i = 1; i < 64; ++i) EXPECT_TRUE(limiter.try_accept(start + seconds(15)));
  EXPECT_FALSE(limiter.try_accept(start + seconds(16)));
}

// Gives each test an empty channel and a time base of its own. The channel is installed for the
// whole process, so TearDown removes it and no later test records into it.
class ForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_ = std::make_shared<PerformanceChannel>();
    set_performance_channel(channel_);
    // Each test starts its own window, far from every other test's.
    static int next = 0;
    // The bases lie at 100, 200 and 300 hours, and no test moves on by more than 15 seconds, so
    // the 15-second windows of two tests cannot meet.
    base_ = std::chrono::steady_clock::time_point(std::chrono::hours(100 * ++next));
  }
  void TearDown() override { set_performance_channel(nullptr); }

  std::shared_ptr<PerformanceChannel> channel_;
  std::chrono::steady_clock::time_point base_;
};

TEST_F(ForwardTest, AMalformedLineUsesUpItsPlaceInTheWindow) {
  for (int i = 0; i < 10; ++i) forward_performance_line_at("1", 1, 9, "not json", base_);
  for (int i = 0; i < 60; ++i) forward_performance_line_at("1", 1, 9, kPhase, base_);
  EXPECT_EQ(channel_->size(), 54u);
  forward_performance_line_at("1", 1, 9, kPhase, base_ + std::chrono::seconds(15));
  EXPECT_EQ(channel_->size(), 55u);
}

// All five lines are within the limit, so it is the capacity of 2 that drops three of them.
TEST_F(ForwardTest, AFullOrMissingChannelDropsTheRecordSilently) {
  auto small = std::make_shared<PerformanceChannel>(2);
  set_performance_channel(small);
  for (int i = 0; i < 5; ++i) forward_performance_line_at("1", 1, 9, kPhase, base_);
  EXPECT_EQ(small->size(), 2u);
  set_performance_channel(nullptr);
  forward_performance_line_at("1", 1, 9, kPhase, base_);  // nowhere to go, no crash
}

// The 64 lines use up the window, so a timing that went through the limiter would be lost. Of the
// three timings one is recorded: the second is a millisecond over seven days and the third has an
// unknown kind. That makes 64 + 1 = 65.
TEST_F(ForwardTest, ConnectionTimingsUpToSevenDaysAreRecordedAndNotLimited) {
  for (int i = 0; i < 64; ++i) forward_performance_line_at("1", 1, 9, kPhase, base_);
  record_connection_timing("1", 3, 9, "startup", 604800000);
  record_connection_timing("1", 3, 9, "reconnect", 604800001);
  record_connection_timing("1", 3, 9, "other", 5);
  ASSERT_EQ(channel_->size(), 65u);
  std::string line;
  // Each call overwrites line, so after 65 calls it holds the record sent last, the connection
  // timing. The deadline can be the present moment because the records are already waiting.
  for (int i = 0; i < 65; ++i) channel_->receive_until(std::chrono::steady_clock::now(), line);
  const json record = json::parse(line);
  EXPECT_EQ(record["event"], "connection_timing");
  EXPECT_EQ(record["kind"], "startup");
  EXPECT_EQ(record["elapsed_ms"], 604800000);
}

}  // namespace
}  // namespace quellora
