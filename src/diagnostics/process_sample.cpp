/*
 * Takes one measurement of the host process and, when its pid is known, the Relay, and turns it
 * into an event object. The Relay's state is read before and after ps runs, and its figures are
 * kept only if both looks agree. The text from ps passes through a strict parser that rejects the
 * whole output on one bad line. A failed measurement still yields an event, with null in place of
 * the missing figures.
 */
#include "diagnostics/process_sample.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/state/app_state.h"
#include "core/unicode_text.h"
#include "process/run_process.h"

namespace quellora {
namespace {

constexpr std::size_t kMaxPsOutput = 1024;
constexpr std::uint64_t kMaxRssBytes = 1099511627776ULL;  // 2^40
// 2^54 KiB times 1024 is 2^64, so values below this limit convert to bytes without overflow.
constexpr std::uint64_t kRssKibLimit = 1ULL << 54;

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) break;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

// The whole text must be consumed, so "12x" fails, and so does a number too large for `T`.
template <class T>
bool read_unsigned(std::string_view text, T& out) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool read_decimal(std::string_view text, double& out) {
  // Decimal digits with at most one point; ps prints "%cpu" as "0.0" in the C locale.
  if (text.empty()) return false;
  std::size_t start = (text.front() == '-' || text.front() == '+') ? 1 : 0;
  bool digit = false, point = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digit = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // Refuses a lone sign or point, while "5." and ".5" pass. A negative number passes too and is
  // left to the caller's range check.
  if (!digit) return false;
  // The copy supplies the terminating zero that `strtod` needs and a string_view does not promise.
  out = std::strtod(std::string(text).c_str(), nullptr);
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<RelayView> relay_pid_for_sampling(AppState& state) {
  // Trying the lock keeps sampling from waiting behind whoever holds it; a busy lock simply counts
  // as no view. The three values are copied under one lock, so they belong to the same moment.
  std::unique_lock<std::mutex> lock(state.runtime_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return RelayView{std::string(relay_phase_name(state.runtime.phase)), state.runtime.generation,
                   state.runtime.pid};
}

std::optional<std::vector<ProcessMeasurement>> parse_ps_output(
    std::string_view output, const std::vector<std::uint32_t>& asked) {
  std::vector<ProcessMeasurement> accepted;
  std::size_t pos = 0;
  // `pos` may equal the size for the empty rest after a final newline; the last line sets it to
  // size + 1, which ends the loop. Empty output therefore gives an empty list, not a failure.
  while (pos <= output.size()) {
    const auto end = output.find('\n', pos);
    std::string_view line =
        output.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? output.size() + 1 : end + 1;
    line = trim(line);
    if (line.empty()) continue;
    const auto fields = split_fields(line);
    if (fields.size() != 4) return std::nullopt;
    ProcessMeasurement m;
    std::uint64_t rss_kib = 0;
    if (!read_unsigned(fields[0], m.pid) || !read_unsigned(fields[1], m.ppid) ||
        !read_unsigned(fields[2], rss_kib) || rss_kib >= kRssKibLimit ||
        !read_decimal(fields[3], m.cpu_percent))
      return std::nullopt;
    // For example, 2048 KiB becomes 2097152 bytes. The limit checked above must come before this
    // multiplication.
    m.rss_bytes = rss_kib * 1024;
    // Only pids that were asked for are accepted, each at most once, so a caller can match a line
    // by its pid without ambiguity.
    const bool was_asked = std::find(asked.begin(), asked.end(), m.pid) != asked.end();
    const bool repeated = std::any_of(accepted.begin(), accepted.end(),
                                      [&](const ProcessMeasurement& a) { return a.pid == m.pid; });
    if (!was_asked || repeated || m.rss_bytes > kMaxRssBytes || !std::isfinite(m.cpu_percent) ||
        m.cpu_percent < 0 || m.cpu_percent > 100000)
      return std::nullopt;
    accepted.push_back(m);
  }
  return accepted;
}

std::optional<std::string> run_ps(const std::vector<std::uint32_t>& pids) {
  std::string list;
  // Pids 120 and 345 become the single argument "120,345".
  for (const auto pid : pids) {
    if (!list.empty()) list += ',';
    list += std::to_string(pid);
  }
  SpawnOptions options;
  options.program = "/bin/ps";
  // The empty title after each "=" suppresses the header line, which the parser would otherwise
  // reject as a bad row.
  options.args = {"-p", list, "-o", "pid=,ppid=,rss=,%cpu="};
  options.env = {"LC_ALL=C"};
  options.discard_stderr = true;
  auto run = run_process(options, "", std::chrono::milliseconds(2000));
  if (!run || !run->success()) return std::nullopt;
  if (run->stdout_bytes.size() > kMaxPsOutput || !is_valid_utf8(run->stdout_bytes))
    return std::nullopt;
  return std::move(run->stdout_bytes);
}

ProcessSample take_process_sample(AppState& state, const SampleSeams& seams) {
  const std::uint32_t self =
      seams.desktop_pid != 0 ? seams.desktop_pid : static_cast<std::uint32_t>(::getpid());
  const auto first = relay_pid_for_sampling(state);

  std::vector<std::uint32_t> pids{self};
  // The Relay is asked for only with a nonzero pid other than the host's. Two entries in `pids`
  // therefore mean that `first` is set and `pids[1]` is the Relay.
  if (first && first->pid && *first->pid != 0 && *first->pid != self) pids.push_back(*first->pid);

  // Plain values with flags: GCC misreads optionals of this struct as used uninitialised.
  ProcessMeasurement desktop{}, relay{};
  bool has_desktop = false, has_relay = false;
  if (auto output = seams.run_ps(pids)) {
    if (auto lines = parse_ps_output(*output, pids)) {
      for (const auto& m : *lines) {
        if (m.pid == self) {
          desktop = m;
          has_desktop = true;
        }
      }
      if (pids.size() == 2) {
        for (const auto& m : *lines) {
          // The Relay must also be a direct child of the host, so an unrelated process that has
          // taken over its pid is not measured.
          if (m.pid == pids[1] && m.ppid == self) {
            relay = m;
            has_relay = true;
          }
        }
        // A Relay that was replaced between the two looks is not the one measured.
        const auto second = relay_pid_for_sampling(state);
        // Phase, generation and pid must all be unchanged. A lock that is busy at the second look
        // also drops the Relay's figures, but the host's remain.
        if (!second || !(*second == *first)) has_relay = false;
      }
    }
  }

  ProcessSample sample;
  // These come from the first look even when the Relay's figures were dropped. If that look found
  // the lock busy, the generation is 0, the pid is empty and the phase is "unavailable".
  sample.generation = first ? first->generation : 0;
  sample.relay_pid = first ? first->pid : std::nullopt;
  // All four figures start as null, so the keys are present whatever was measured.
  nlohmann::json event = {
      {"event", "process_sample"},    {"phase", first ? first->phase : std::string("unavailable")},
      {"desktop_rss_bytes", nullptr}, {"desktop_cpu_percent", nullptr},
      {"relay_rss_bytes", nullptr},   {"relay_cpu_percent", nullptr}};
  if (has_desktop) {
    event["desktop_rss_bytes"] = desktop.rss_bytes;
    event["desktop_cpu_percent"] = desktop.cpu_percent;
  }
  if (has_relay) {
    event["relay_rss_bytes"] = relay.rss_bytes;
    event["relay_cpu_percent"] = relay.cpu_percent;
  }
  sample.event = std::move(event);
  return sample;
}

}  // namespace quellora
