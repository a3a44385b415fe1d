/*
 * Checks how lifecycle records become JSON lines and how those lines are appended to a
 * size-limited file with one older file beside it. The first two tests need no disk: they compare
 * record text and look names up in the event table. The others work in a temporary folder, either
 * through record_lifecycle_event, which finds the folder from the host and fills in the record, or
 * through append_lifecycle_line, which takes the folder and a finished line. File sizes are
 * prepared before the append, because what is already on disk decides whether it rotates.
 */
#include "relay/lifecycle_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/state/app_state.h"
#include "support/fake_host_folders.h"
#include "support/file_util.h"
#include "support/temp_dir.h"

namespace quellora::testing {
namespace {

namespace fs = std::filesystem;

TEST(LifecycleLog, ARecordHasEveryKeySortedWithNullsForAbsentValues) {
  LifecycleRecord r;
  r.at = "2025-01-31T08:15:02.250+00:00";
  r.desktop_pid = 10;
  r.event = "desktop_started";
  r.version = "0.3.34";
  // The whole text is compared, so key order, missing spaces and explicit nulls are all part of
  // the format. An unset generation is written as 0, not as null.
  EXPECT_EQ(lifecycle_record_json(r),
            R"({"at":"2025-01-31T08:15:02.250+00:00","desktop_pid":10,"elapsed_ms":null,)"
            R"("event":"desktop_started","exit_code":null,"generation":0,"relay_pid":null,)"
            R"("schema_version":2,"signal":null,"version":"0.3.34"})");
  r.exit_code = -15;
  r.signal = 9;
  // The largest 64-bit unsigned value: a detour through a double or a signed integer would change
  // it. The process id below is likewise the largest 32-bit unsigned value.
  r.elapsed_ms = 18446744073709551615ull;
  r.relay_pid = 4294967295u;
  r.generation = 7;
  const auto j = nlohmann::json::parse(lifecycle_record_json(r));
  EXPECT_EQ(j["exit_code"], -15);
  EXPECT_EQ(j["signal"], 9);
  EXPECT_EQ(j["elapsed_ms"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(j["relay_pid"], 4294967295u);
}

TEST(LifecycleLog, TheTableHoldsFiftyThreeDistinctNames) {
  // The set folds duplicates together, so its size counts distinct names.
  std::set<std::string_view> names(kLifecycleEvents.begin(), kLifecycleEvents.end());
  EXPECT_EQ(names.size(), 53u);
  EXPECT_EQ(kLifecycleEvents.front(), "desktop_started");
  EXPECT_EQ(kLifecycleEvents.back(), "fatal_unknown");
  EXPECT_TRUE(is_lifecycle_event("stderr_limit_reached"));
  // "stderr" is the start of several table names, which shows that the lookup compares whole names
  // and not prefixes.
  EXPECT_FALSE(is_lifecycle_event("stderr"));
}

TEST(LifecycleLog, TheFirstRecordCreatesTheFolderAndAPrivateFile) {
  TempDir dir;
  FakeHostFolders app;
  app.set_version("0.3.34");
  // None of the three nested folders exists yet; the first record has to create them all.
  app.set_diagnostics_dir(dir / "state/app.quellora.desktop/logs");
  record_lifecycle_event(app, "desktop_started", 0);
  const fs::path file = dir / "state/app.quellora.desktop/logs/relay-lifecycle.jsonl";
  EXPECT_EQ(file_mode(file), 0600u);
  const std::string text = read_file(file);
  // Asserted before parsing, since two records in one text are not a single JSON value and the
  // parse would throw.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["event"], "desktop_started");
  EXPECT_EQ(j["desktop_pid"], static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(j["version"], "0.3.34");
  EXPECT_TRUE(j["relay_pid"].is_null());
  const std::string at = j["at"];
  // The last six characters are the offset, which must be written as digits and not as the letter
  // Z.
  EXPECT_EQ(at.substr(at.size() - 6), "+00:00");
}

TEST(LifecycleLog, RotatesAtOneMebibyte) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // The two sizes sit on either side of the limit, 1024 * 1024 = 1048576. The size is tested
  // before the new line is added: 1048575 bytes stay in place and grow by the three bytes of "{}"
  // and its line feed to 1048578, past the limit.
  for (const Case c : {Case{1048575, false}, Case{1048576, true}}) {
    TempDir dir;
    const fs::path current = dir / "relay-lifecycle.jsonl";
    const fs::path previous = dir / "relay-lifecycle.previous.jsonl";
    write_file(current, std::string(c.size, 'x'));
    // Existing older content shows whether the rotation replaced this file or left it alone.
    write_file(previous, "older");
    ASSERT_TRUE(append_lifecycle_line(dir.path(), "{}"));
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(previous), c.size);
      EXPECT_EQ(read_file(current), "{}\n");
    } else {
      EXPECT_EQ(read_file(previous), "older");
      EXPECT_EQ(fs::file_size(current), c.size + 3);
    }
  }
}

TEST(LifecycleLog, ARefusedRotationWritesNothingAndOneFailureLine) {
  TempDir dir;
  const fs::path current = dir / "relay-lifecycle.jsonl";
  write_file(current, std::string(1048576, 'x'));
  // A non-empty folder where the older file belongs cannot be removed or replaced.
  fs::create_directories(dir / "relay-lifecycle.previous.jsonl/keep");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(append_lifecycle_line(dir.path(), "{}"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quellora:diagnostic_write_failed\n");
  // The exact old size proves that the line was not appended to the full file when the rotation
  // could not be done.
  EXPECT_EQ(fs::file_size(current), 1048576u);
  EXPECT_TRUE(fs::is_directory(dir / "relay-lifecycle.previous.jsonl/keep"));
}

// A file grown from outside past what the exit report reads is rotated as the size rule
// intends: its last whole lines within the rotation size are kept, the rest dropped, and the
// host's own records go on. Kept whole, the older file would fail every report for a mebibyte
// of records.
TEST(LifecycleLog, AFileGrownFromOutsideKeepsItsLastWholeLines) {
  std::string grown;
  std::string last_line;
  // Stops at the first line that takes the text over the limit, so last_line is always the line
  // that ends grown.
  for (int n = 0; grown.size() <= kLifecycleFileMaxBytes; ++n) {
    last_line = "line-" + std::to_string(n);
    grown += last_line + "\n";
  }
  struct Case {
    const char* name;
    std::string current;
    std::string previous;
    bool kept_lines;  // the older file ends with the grown file's last line
  };
  // In the second case the current file holds three bytes and gives no reason to rotate, yet the
  // oversized older file must still be cut down. In the third there is no line feed, so no whole
  // line can be kept and the older file ends up empty.
  const Case cases[] = {
      {"the current file", grown, "older\n", true},
      {"the older file", "{}\n", grown, true},
      {"a current file without line feeds", std::string(kLifecycleFileMaxBytes + 1, 'x'), "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path current = dir / "relay-lifecycle.jsonl";
    const fs::path previous = dir / "relay-lifecycle.previous.jsonl";
    write_file(current, c.current);
    // An empty string here means that no older file exists before the append.
    if (!c.previous.empty()) write_file(previous, c.previous);
    ASSERT_TRUE(append_lifecycle_line(dir.path(), "{\"n\":1}"));
    EXPECT_EQ(read_lines(current).back(), "{\"n\":1}");
    EXPECT_LE(fs::file_size(current), kLifecycleFileMaxBytes);
    EXPECT_LE(fs::file_size(previous), kLifecycleRotateBytes);
    EXPECT_EQ(file_mode(previous), 0600u);
    const std::string kept = read_file(previous);
    if (!c.kept_lines) {
      EXPECT_EQ(kept, "");
      continue;
    }
    // Whole lines only, the grown file's newest, as many as fit.
    ASSERT_EQ(kept.rfind("line-", 0), 0u);
    EXPECT_EQ(read_lines(previous).back(), last_line);
    EXPECT_EQ(grown.substr(grown.size() - kept.size()), kept);
    // A line is "line-", at most ten digits of an int and a line feed, so at most 16 bytes. If 16
    // more bytes would pass the limit, no further whole line was left out without need.
    EXPECT_GT(kept.size() + 16, kLifecycleRotateBytes);
  }
}

TEST(LifecycleLog, ConcurrentWritersNeverInterleaveLines) {
  TempDir dir;
  FakeHostFolders app;
  app.set_diagnostics_dir(dir.path());
  std::vector<std::thread> writers;
  // The thread copies t, because the loop goes on changing it, but shares app, which outlives the
  // threads since they are joined below.
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&app, t] {
      for (int i = 0; i < 50; ++i) record_lifecycle_event(app, "connected", t, 1, {}, {}, i);
    });
  for (auto& w : writers) w.join();
  const auto lines = read_lines(dir / "relay-lifecycle.jsonl");
  // With exceptions turned off, a torn line parses to a discarded value and shows up as a failed
  // check instead of ending the test.
  for (const auto& line : lines)
    EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded());
  // Eight threads with 50 records each give 400 lines, so a lost record is noticed as well as a
  // mixed one.
  EXPECT_EQ(lines.size(), 400u);
}

}  // namespace
}  // namespace quellora::testing
