// The exit-diagnostics report built from real lifecycle files.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/time_text.h"
#include "diagnostics/exit_report.h"
#include "relay/lifecycle_log.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;

// Reports are built for this fixed instant and records are dated relative to it, so the window and
// the printed times do not depend on the clock.
constexpr std::int64_t kNowSeconds = 1767225600;  // 2026-01-01T00:00:00Z

std::string at(std::int64_t seconds) {
  return rfc3339_utc(SystemTime(std::chrono::seconds(seconds)));
}

// Builds a complete record whose four nullable members start as null; a test overwrites the ones
// it checks. The defaults for generation and version print as the /1 and v=0.3.34 of the expected
// lines.
json record(std::int64_t time, const std::string& event, std::uint64_t pid = 10,
            std::uint64_t generation = 1) {
  return {{"at", at(time)},       {"desktop_pid", pid},   {"elapsed_ms", nullptr},
          {"event", event},       {"exit_code", nullptr}, {"generation", generation},
          {"relay_pid", nullptr}, {"schema_version", 2},  {"signal", nullptr},
          {"version", "0.3.34"}};
}

// Appends, so a second call on the same path adds to the file, as the grown-file test needs. Raw
// lines are written as they are, after the records.
void write_lines(const fs::path& p, const std::vector<json>& records,
                 const std::vector<std::string>& raw = {}) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  for (const auto& r : records) out << r.dump() << "\n";
  for (const auto& r : raw) out << r << "\n";
}

// Returns what follows the header, whose five lines are counted off by n. The text must end in a
// newline: without one, find gives npos, and npos + 1 wraps to 0 and starts the scan again.
std::vector<std::string> event_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  int n = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    if (++n > 5) lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Lines that are not JSON, or are JSON but no record, are skipped without failing the report. They
// are left out of the total too: three lines give 0/0, not 0/3.
TEST(ExitReport, WithoutUsableLinesHoldsOnlyTheHeader) {
  TempDir dir;
  write_lines(dir / std::string(kLifecycleFileName), {}, {"garbage", "{}", "[1]"});
  auto report = build_exit_diagnostic_report(dir.path(), kNowSeconds);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->text,
            "Quellora exit diagnostics v1\n"
            "Window: last 7 days (available local records)\n"
            "Unexpected Relay exits: 0\n"
            "Times: UTC; run numbers are report-local; ms: process uptime\n"
            "Events included: 0/0; limited=false\n");
  EXPECT_EQ(report->event_count, 0u);
  EXPECT_FALSE(report->limited);
  // Neither file present gives the same.
  TempDir empty;
  auto none = build_exit_diagnostic_report(empty.path(), kNowSeconds);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->text, report->text);
}

// Both window edges are inclusive: 604,800 seconds (seven days) back and 120 seconds ahead are
// taken, one second further is not. The suffixed version and the unknown event each drop their
// whole record, which leaves two of six. Output is sorted by time, so the older one prints first
// though it was written later.
TEST(ExitReport, AcceptsRecordsByTheirWindowVersionAndEvent) {
  TempDir dir;
  auto suffix = record(kNowSeconds - 10, "connected");
  suffix["version"] = "0.3.34-beta";
  auto foreign = record(kNowSeconds - 10, "exploded");
  write_lines(dir / std::string(kLifecycleFileName),
              {record(kNowSeconds + 121, "spawned"), record(kNowSeconds - 604801, "spawned"),
               record(kNowSeconds + 120, "connected"),
               record(kNowSeconds - 604800, "start_requested"), suffix, foreign});
  auto report = build_exit_diagnostic_report(dir.path(), kNowSeconds);
  ASSERT_TRUE(report.ok());
  const auto lines = event_lines(report->text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2025-12-25T00:00:00Z run=1/1 v=0.3.34 start_requested");
  EXPECT_EQ(lines[1], "2026-01-01T00:02:00Z run=1/1 v=0.3.34 connected");
}

// A value out of range is left out and its record still prints: exit code 4294967296 (2^32),
// signals 0 and 129 and the fractional elapsed time vanish. The generation is capped instead, so
// 5,000,000 shows as 999999.
TEST(ExitReport, RendersOptionalValuesOnlyWithinTheirRanges) {
  TempDir dir;
  auto a = record(kNowSeconds - 5, "terminated_unexpected", 10, 5000000);
  a["exit_code"] = -2;
  a["signal"] = 9;
  a["elapsed_ms"] = 1500;
  auto b = record(kNowSeconds - 4, "terminated_requested");
  b["exit_code"] = 4294967296LL;
  b["signal"] = 0;
  auto c = record(kNowSeconds - 3, "terminated_requested");
  c["signal"] = 129;
  c["elapsed_ms"] = 1.5;
  write_lines(dir / std::string(kLifecycleFileName), {a, b, c});
  auto report = build_exit_diagnostic_report(dir.path(), kNowSeconds);
  ASSERT_TRUE(report.ok());
  const auto lines = event_lines(report->text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[0],
      "2025-12-31T23:59:55Z run=1/999999 v=0.3.34 terminated_unexpected code=-2 signal=9 ms=1500");
  EXPECT_EQ(lines[1], "2025-12-31T23:59:56Z run=1/1 v=0.3.34 terminated_requested");
  EXPECT_EQ(lines[2], "2025-12-31T23:59:57Z run=1/1 v=0.3.34 terminated_requested");
  EXPECT_EQ(report->unexpected_exits, 1u);
  EXPECT_NE(report->text.find("Unexpected Relay exits: 1\n"), std::string::npos);
}

// Desktop pids get run numbers by first appearance in time: 10 gets 1, 77 gets 2, 20 gets 3, and
// the last record of pid 10 goes back to run 1. The equal times are the two records at kNowSeconds
// - 50, one in each file.
TEST(ExitReport, NumbersRunsAndPutsThePreviousFileFirstOnEqualTimes) {
  TempDir dir;
  write_lines(
      dir / std::string(kLifecyclePreviousFileName),
      {record(kNowSeconds - 100, "desktop_started", 10), record(kNowSeconds - 50, "spawned", 10)});
  write_lines(
      dir / std::string(kLifecycleFileName),
      {record(kNowSeconds - 50, "connected", 10), record(kNowSeconds - 40, "spawned", 77),
       record(kNowSeconds - 30, "desktop_started", 20), record(kNowSeconds - 20, "connected", 10)});
  auto report = build_exit_diagnostic_report(dir.path(), kNowSeconds);
  ASSERT_TRUE(report.ok());
  const auto lines = event_lines(report->text);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[1].find("run=1/1 v=0.3.34 spawned"), std::string::npos);
  EXPECT_NE(lines[2].find("run=1/1 v=0.3.34 connected"), std::string::npos);
  EXPECT_NE(lines[3].find("run=2/"), std::string::npos);  // a pid never started gets the next
  EXPECT_NE(lines[4].find("run=3/1 v=0.3.34 desktop_started"), std::string::npos);
  EXPECT_NE(lines[5].find("run=1/"), std::string::npos);
}

// The unexpected exit is the oldest of 201 records, so filling from the newest alone would lose
// it. What room is left goes to the newest reconnects, the last of them 1,801 seconds before
// midnight. Printing is still by time, which puts the exit on the first line.
TEST(ExitReport, PriorityEventsWinTheBudgetAndTheTextStaysBelowIt) {
  TempDir dir;
  std::vector<json> records{record(kNowSeconds - 3000, "terminated_unexpected")};
  for (int i = 0; i < 200; ++i)
    records.push_back(record(kNowSeconds - 2000 + i, "relay_reconnecting"));
  write_lines(dir / std::string(kLifecycleFileName), records);
  auto report = build_exit_diagnostic_report(dir.path(), kNowSeconds);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->limited);
  EXPECT_LT(report->text.size(), kExitReportBudget);
  const auto lines = event_lines(report->text);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("terminated_unexpected"), std::string::npos);
  EXPECT_NE(lines.back().find("2025-12-31T23:29:59Z"), std::string::npos);  // the newest kept
  EXPECT_EQ(report->event_count, lines.size());
  EXPECT_NE(
      report->text.find("Events included: " + std::to_string(lines.size()) + "/201; limited=true"),
      std::string::npos);
}

TEST(ExitReport, ALineReachingTheBudgetExactlyIsLeftOut) {
  // The budget starts at the header (162 bytes) plus 70. Sixty-one lines of 56 bytes bring it
  // to 3,709; the oldest line is 91 bytes and would bring it to exactly 3,800.
  TempDir dir;
  // The 61 lines count 57 bytes each with their newline: 162 + 70 + 61 * 57 = 3,709. The newest
  // records are taken first, so the oldest is the last to ask for room.
  std::vector<json> records;
  // The wide values are there for their length: time, run=1/1000, version and event make 59 bytes,
  // the exit code adds 17 and the elapsed time 15, 91 in all. The generation also gives the search
  // below a text that no other line holds.
  auto oldest = record(kNowSeconds - 3600, "relay_reconnecting", 10, 1000);
  oldest["exit_code"] = -2147483648LL;
  oldest["elapsed_ms"] = 10000000000LL;
  records.push_back(oldest);
  for (int i = 1; i <= 61; ++i)
    records.push_back(record(kNowSeconds - 3600 + i, "relay_reconnecting"));
  write_lines(dir / std::string(kLifecycleFileName), records);
  auto report = build_exit_diagnostic_report(dir.path(), kNowSeconds);
  ASSERT_TRUE(report.ok());
  const auto lines = event_lines(report->text);
  ASSERT_EQ(lines.size(), 61u);
  EXPECT_EQ(lines[0].size(), 56u);
  EXPECT_TRUE(report->limited);
  EXPECT_EQ(report->text.find("run=1/1000"), std::string::npos);

  // One byte shorter and it is taken.
  TempDir fits;
  // Ten digits instead of eleven: 3,709 + 90 = 3,799, just under the budget.
  oldest["elapsed_ms"] = 1000000000LL;
  records[0] = oldest;
  write_lines(fits / std::string(kLifecycleFileName), records);
  auto taken = build_exit_diagnostic_report(fits.path(), kNowSeconds);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->event_count, 62u);
  EXPECT_FALSE(taken->limited);
  EXPECT_LT(taken->text.size(), kExitReportBudget);
}

// Each block has its own folder, so one cause alone can fail the report. A bad file fails it as a
// whole, unlike a line that is merely no record.
TEST(ExitReport, ALinkAnOversizedFileOrBadTextFailsTheReport) {
  {
    TempDir dir;
    write_lines(dir / "real", {record(kNowSeconds - 5, "connected")});
    // The link's target holds a valid record, so the refusal comes from the link itself.
    fs::create_symlink(dir / "real", dir / std::string(kLifecycleFileName));
    EXPECT_EQ(build_exit_diagnostic_report(dir.path(), kNowSeconds).error().text,
              "quellora:diagnostics_failed");
  }
  {
    TempDir dir;
    std::ofstream(dir / std::string(kLifecyclePreviousFileName))
        << std::string(kExitReportMaxFileBytes + 1, '\n');
    EXPECT_FALSE(build_exit_diagnostic_report(dir.path(), kNowSeconds).ok());
  }
  {
    TempDir dir;
    std::ofstream(dir / std::string(kLifecycleFileName)) << "\xff\xfe\n";
    EXPECT_FALSE(build_exit_diagnostic_report(dir.path(), kNowSeconds).ok());
  }
}

// A lifecycle file grown from outside past the report's bound is refused, but only until the
// host's next record rotates it: the report never fails for good.
TEST(ExitReport, AFileGrownFromOutsideFailsTheReportOnlyUntilTheNextRecord) {
  const std::size_t line_bytes = record(kNowSeconds - 60, "connected").dump().size() + 1;
  // The smallest number of lines that exceeds the bound: with 200-byte lines and a bound of 1,000,
  // 1000 / 200 + 1 = 6 lines make 1,200 bytes.
  const std::size_t grown_records = kExitReportMaxFileBytes / line_bytes + 1;
  for (const std::string_view grown_file : {kLifecycleFileName, kLifecyclePreviousFileName}) {
    SCOPED_TRACE(grown_file);
    TempDir dir;
    // When the previous file is the grown one, the current file stays small, so the append has to
    // deal with the previous file even though the current one is not full.
    write_lines(dir / std::string(kLifecycleFileName), {record(kNowSeconds - 90, "spawned")});
    write_lines(dir / std::string(grown_file),
                std::vector<json>(grown_records, record(kNowSeconds - 60, "connected")));
    EXPECT_FALSE(build_exit_diagnostic_report(dir.path(), kNowSeconds).ok());

    ASSERT_TRUE(
        append_lifecycle_line(dir.path(), record(kNowSeconds - 1, "terminated_unexpected").dump()));
    auto report = build_exit_diagnostic_report(dir.path(), kNowSeconds);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->unexpected_exits, 1u);
    EXPECT_NE(report->text.find(" connected"), std::string::npos);  // its newest lines are kept
  }
}

// A Relay exit recorded while a report reads is written at once, also when it rotates the
// files; the report shows the files as they were when it began, and the next one the exit.
TEST(ExitReport, AnExitRecordedWhileAReportReadsIsWrittenAtOnce) {
  const std::size_t line_bytes = record(kNowSeconds - 30, "spawned").dump().size() + 1;
  struct Case {
    const char* name;
    std::size_t current_records;
    bool rotates;
  };
  // The second count is the rotate size over the line size, rounded up, so the file just reaches
  // the size that rotates it: with 200-byte lines and a size of 1,000, 1199 / 200 = 5 lines.
  const Case cases[] = {
      {"an append", 10, false},
      {"an append that rotates", (kLifecycleRotateBytes + line_bytes - 1) / line_bytes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path current = dir / std::string(kLifecycleFileName);
    write_lines(dir / std::string(kLifecyclePreviousFileName),
                std::vector<json>(5000, record(kNowSeconds - 60, "connected")));
    write_lines(current, std::vector<json>(c.current_records, record(kNowSeconds - 30, "spawned")));
    ASSERT_EQ(fs::file_size(current) >= kLifecycleRotateBytes, c.rotates);
    const std::size_t before = 5000 + c.current_records;

    // Must be taken before the append, for it fixes what the first report sees. Building from it
    // afterwards plays the part of a report that is still reading.
    const LifecycleSnapshot reading(dir.path());
    // The report holds no lock while it reads: on this same thread, an append under the
    // lifecycle write lock would otherwise never return.
    ASSERT_TRUE(
        append_lifecycle_line(dir.path(), record(kNowSeconds - 1, "terminated_unexpected").dump()));
    auto report = build_exit_diagnostic_report(reading, kNowSeconds);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->unexpected_exits, 0u);
    // The figure after the slash must equal the records present before the append, so a record
    // lost or added by the rotation would show. The figure before it is smaller, as the budget
    // limits what is printed.
    EXPECT_NE(report->text.find("Events included: " + std::to_string(report->event_count) + "/" +
                                std::to_string(before) + ";"),
              std::string::npos);

    auto next = build_exit_diagnostic_report(dir.path(), kNowSeconds);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->unexpected_exits, 1u);
  }
}

TEST(ExitReport, TheAnswerKeepsItsMemberOrder) {
  // Compared as text because the order is not alphabetical: a default nlohmann::json object sorts
  // its keys and would put event_count first.
  ExitReport r{"t", 1, 2, true};
  EXPECT_EQ(exit_report_json(r),
            R"({"text":"t","event_count":1,"unexpected_exits":2,"limited":true})");
}

}  // namespace
}  // namespace quellora
