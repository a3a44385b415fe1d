/*
 * Turns the previous and the current lifecycle log into a short text report and its JSON form.
 * LifecycleSnapshot opens both files under the log's write lock, and the builder then reads the
 * held descriptors without it. Lines that pass accept_line become records, which are sorted by
 * time, given run numbers, rendered, and chosen under a byte budget that favours priority events.
 * A missing file or an unacceptable line is skipped, while a file that cannot be opened, read or
 * decoded fails the whole report.
 */
#include "diagnostics/exit_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/host_folders.h"
#include "core/json_writer.h"
#include "core/time_text.h"
#include "core/unicode_text.h"
#include "relay/lifecycle_log.h"

namespace quellora {
namespace {

using json = nlohmann::json;

// Both window bounds are in seconds: 7 days of 86400 back, and two minutes ahead for stamps
// slightly later than `now`.
constexpr std::int64_t kWindowBack = 604800;
constexpr std::int64_t kWindowAhead = 120;
constexpr std::uint64_t kMaxStoredGeneration = 999999;
constexpr std::int64_t kMaxElapsedMs = 31536000000LL;

// One accepted log line. The optional fields stay empty when absent or out of range; a bad value
// in any other field rejects the line, except a large generation, which is capped.
struct ReportRecord {
  std::int64_t time = 0;
  std::uint64_t desktop_pid = 0;
  std::uint64_t generation = 0;
  std::string version;
  std::string event;
  std::optional<std::int64_t> exit_code;
  std::optional<std::int64_t> signal;
  std::optional<std::int64_t> elapsed_ms;
};

// Decides which events claim the report's budget first; it does not affect their order in the
// text.
bool is_priority(std::string_view event) {
  return event == "terminated_unexpected" || event.starts_with("startup_") ||
         event.starts_with("fatal_") || event == "stderr_module_not_found" ||
         event == "stderr_pkg_entrypoint" || event == "sidecar_environment_sanitized";
}

// Digits and dots alone pass, so "1.4.0" is kept while "1.4.0-beta" makes accept_line drop the
// whole record.
bool is_version_text(const std::string& v) {
  return !v.empty() && v.size() <= 32 &&
         std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::optional<std::uint64_t> non_negative_integer(const json& doc, const char* name) {
  const auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  // The parser stores integers written without a minus sign as unsigned, so the signed path below
  // handles those written with one.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::int64_t> integer_within(const json& doc, const char* name, std::int64_t low,
                                           std::int64_t high) {
  const auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    // The upper bound is compared unsigned before the cast; otherwise 9223372036854775808 would
    // turn negative. This needs `high` to be non-negative.
    if (v > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(v) < low)
      return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < low || v > high) return std::nullopt;
  return v;
}

std::optional<ReportRecord> accept_line(std::string_view line, std::int64_t now) {
  // The reader takes a NUL byte for the end of its input; JSON text never holds a raw one.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which fails the is_object test.
  const json doc = json::parse(line.begin(), line.end(), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  ReportRecord r;
  const auto at = doc.find("at");
  if (at == doc.end() || !at->is_string()) return std::nullopt;
  const auto time = parse_rfc3339_seconds(at->get_ref<const std::string&>());
  // Both ends are inclusive: with `now` at 1000000, times from 395200 to 1000120 pass.
  if (!time || *time < now - kWindowBack || *time > now + kWindowAhead) return std::nullopt;
  r.time = *time;
  const auto event = doc.find("event");
  if (event == doc.end() || !event->is_string() ||
      !is_lifecycle_event(event->get_ref<const std::string&>()))
    return std::nullopt;
  r.event = event->get<std::string>();
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string() ||
      !is_version_text(version->get_ref<const std::string&>()))
    return std::nullopt;
  r.version = version->get<std::string>();
  const auto pid = non_negative_integer(doc, "desktop_pid");
  const auto generation = non_negative_integer(doc, "generation");
  if (!pid || !generation) return std::nullopt;
  r.desktop_pid = *pid;
  r.generation = std::min(*generation, kMaxStoredGeneration);
  // An out-of-range value costs the record this field alone: exit code 3000000000 leaves a line
  // without "code=".
  r.exit_code = integer_within(doc, "exit_code", INT32_MIN, INT32_MAX);
  r.signal = integer_within(doc, "signal", 1, 128);
  r.elapsed_ms = integer_within(doc, "elapsed_ms", 0, kMaxElapsedMs);
  return r;
}

enum class ReadOutcome { read, missing, failed };

// Opens one lifecycle file without following a symbolic link, within the size bound. Under
// the write lock, so its size ends on a whole line.
LifecycleSnapshot::File open_lifecycle_file(const std::filesystem::path& path) {
  LifecycleSnapshot::File file;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    file.outcome =
        errno == ENOENT ? LifecycleSnapshot::Outcome::missing : LifecycleSnapshot::Outcome::failed;
    return file;
  }
  file.outcome = LifecycleSnapshot::Outcome::failed;
  if (!S_ISREG(st.st_mode)) return file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Checked again on the descriptor, because the name may have come to mean another file since
  // lstat. A file refused here can still carry an open descriptor, which ~LifecycleSnapshot
  // closes.
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > kExitReportMaxFileBytes)
    return file;
  file.size = static_cast<std::size_t>(st.st_size);
  file.outcome = LifecycleSnapshot::Outcome::open;
  return file;
}

// Reads what the file held when it was opened: an open descriptor reads the same bytes after
// a rename or a removal, and the size taken then leaves later appends out.
ReadOutcome read_snapshot_file(const LifecycleSnapshot::File& file, std::string& out) {
  if (file.outcome == LifecycleSnapshot::Outcome::missing) return ReadOutcome::missing;
  if (file.outcome == LifecycleSnapshot::Outcome::failed) return ReadOutcome::failed;
  out.assign(file.size, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(file.fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadOutcome::failed;
    // The file has become shorter than its recorded size; what was read is kept.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  if (!is_valid_utf8(out)) return ReadOutcome::failed;
  return ReadOutcome::read;
}

// After the UTC stamp, run 2 with generation 5 gives " run=2/5 v=1.4.0 terminated_unexpected
// code=1 ms=5300".
std::string render_line(const ReportRecord& r, std::uint32_t run) {
  const std::time_t t = static_cast<std::time_t>(r.time);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = stamp;
  line += " run=" + std::to_string(run) + "/" + std::to_string(r.generation);
  line += " v=" + r.version;
  line += " " + r.event;
  if (r.exit_code) line += " code=" + std::to_string(*r.exit_code);
  if (r.signal) line += " signal=" + std::to_string(*r.signal);
  if (r.elapsed_ms) line += " ms=" + std::to_string(*r.elapsed_ms);
  return line;
}

}  // namespace

LifecycleSnapshot::LifecycleSnapshot(const std::filesystem::path& dir) {
  // One hold of the lock covers both opens, so a writer that takes it cannot change the files in
  // between.
  std::lock_guard<std::mutex> lock(lifecycle_write_lock());
  files_[0] = open_lifecycle_file(dir / kLifecyclePreviousFileName);
  files_[1] = open_lifecycle_file(dir / kLifecycleFileName);
}

LifecycleSnapshot::~LifecycleSnapshot() {
  for (File& file : files_)
    if (file.fd >= 0) ::close(file.fd);
}

Result<ExitReport> build_exit_diagnostic_report(const std::filesystem::path& dir,
                                                std::int64_t now) {
  const LifecycleSnapshot files(dir);
  return build_exit_diagnostic_report(files, now);
}

Result<ExitReport> build_exit_diagnostic_report(const LifecycleSnapshot& files, std::int64_t now) {
  const auto failed = error_code("diagnostics_failed");
  std::vector<ReportRecord> records;
  for (int i = 0; i < 2; ++i) {
    std::string content;
    const ReadOutcome outcome = read_snapshot_file(files.file(i), content);
    if (outcome == ReadOutcome::failed) return failed;
    // With both files missing the report still succeeds, with zero events.
    if (outcome == ReadOutcome::missing) continue;
    std::size_t pos = 0;
    while (pos < content.size()) {
      auto end = content.find('\n', pos);
      // A last line without a newline still counts; `pos` then passes the end and stops the loop.
      if (end == std::string::npos) end = content.size();
      std::string_view line(content.data() + pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (auto record = accept_line(line, now)) records.push_back(std::move(*record));
      pos = end + 1;
    }
  }
  // Stamps are compared in whole seconds, so ties are common. A stable sort keeps them in log
  // order, the previous file's lines first.
  std::stable_sort(records.begin(), records.end(),
                   [](const ReportRecord& a, const ReportRecord& b) { return a.time < b.time; });

  ExitReport report;
  // Counted over all accepted records, so it can exceed the number of such lines that fit in the
  // text.
  report.unexpected_exits = static_cast<std::uint32_t>(
      std::count_if(records.begin(), records.end(),
                    [](const ReportRecord& r) { return r.event == "terminated_unexpected"; }));

  std::map<std::uint64_t, std::uint32_t> runs;
  std::uint32_t run_counter = 0;
  std::vector<std::string> lines;
  lines.reserve(records.size());
  for (const auto& r : records) {
    // A process id can be reused, so "desktop_started" opens a new run even for a known id. Start
    // 40, event 40, start 51, start 40 are numbered 1, 1, 2, 3. Numbers are given before lines are
    // dropped, so the text may show gaps.
    if (r.event == "desktop_started" || runs.find(r.desktop_pid) == runs.end())
      runs[r.desktop_pid] = ++run_counter;
    lines.push_back(render_line(r, runs[r.desktop_pid]));
  }

  std::string header = "Quellora exit diagnostics v1\n";
  header += "Window: last 7 days (available local records)\n";
  header += "Unexpected Relay exits: " + std::to_string(report.unexpected_exits) + "\n";
  header += "Times: UTC; run numbers are report-local; ms: process uptime\n";
  // The 70 bytes cover the "Events included" line, whose counts are known only after the
  // selection. With the widest counts it takes 17 + 10 + 1 + 20 + 10 + 5 + 1 = 64 bytes.
  std::size_t budget = header.size() + 70;

  std::vector<bool> taken(records.size(), false);
  for (const bool priority_pass : {true, false}) {
    // Newest first, so old lines are the first to miss out. A line that does not fit is passed
    // over without ending the pass, and a shorter, older one may still be taken.
    for (std::size_t i = records.size(); i-- > 0;) {
      if (is_priority(records[i].event) != priority_pass) continue;
      // The strict comparison leaves room for the newline. With 900 bytes used of a 1000-byte
      // budget, a 99-byte line fits and brings the total to 1000; a 100-byte line does not.
      if (budget + lines[i].size() < kExitReportBudget) {
        taken[i] = true;
        budget += lines[i].size() + 1;
      }
    }
  }
  report.event_count = static_cast<std::uint32_t>(std::count(taken.begin(), taken.end(), true));
  report.limited = report.event_count < records.size();

  report.text = header;
  report.text += "Events included: " + std::to_string(report.event_count) + "/" +
                 std::to_string(records.size()) +
                 "; limited=" + (report.limited ? "true" : "false") + "\n";
  // Walks the records forward again, so the chosen lines appear oldest first whichever pass took
  // them.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (taken[i]) report.text += lines[i] + "\n";
  }
  return report;
}

Result<ExitReport> build_exit_diagnostic_report(const HostFolders& app) {
  const auto dir = app.diagnostics_dir();
  if (!dir) return error_code("diagnostics_failed");
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return build_exit_diagnostic_report(*dir, now);
}

std::string exit_report_json(const ExitReport& report) {
  // ordered_json keeps the members in the order they are assigned here; plain json would sort them
  // by name.
  nlohmann::ordered_json j;
  j["text"] = report.text;
  j["event_count"] = report.event_count;
  j["unexpected_exits"] = report.unexpected_exits;
  j["limited"] = report.limited;
  return dump_json(j);
}

}  // namespace quellora
