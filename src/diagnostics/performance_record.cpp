/*
 * Builds the JSON lines of the performance log and hands them to the channel. Relay reports pass
 * the rate limit, the strict parser and the plausibility check before they are wrapped; connection
 * timings come from the host itself and skip all three. Both meet in performance_line, which adds
 * the common members. Nothing reports back to the caller: a line refused or dropped at any step
 * simply vanishes.
 */
#include "diagnostics/performance_record.h"

#include <unistd.h>

#include "core/host_folders.h"
#include "core/time_text.h"
#include "diagnostics/performance_channel.h"
#include "diagnostics/performance_event.h"
#include "diagnostics/performance_limiter.h"

namespace quellora {

std::optional<std::string> performance_line(std::string_view version, std::uint64_t generation,
                                            std::optional<std::uint32_t> relay_pid,
                                            const nlohmann::json& event) {
  if (!event.is_object()) return std::nullopt;
  // nlohmann::json keeps object members sorted by key, the order the files use.
  nlohmann::json record = event;
  // Written after the event is copied, so these members replace any of the same name in it.
  record["version"] = std::string(version);
  // The age pass over the performance files reads this member back from a file's first line, so
  // its name and format must stay readable there.
  record["at"] = rfc3339_now();
  record["desktop_pid"] = static_cast<std::uint32_t>(::getpid());
  record["generation"] = generation;
  // An unknown process id is written as null, so the member is present in each record.
  record["relay_pid"] = relay_pid ? nlohmann::json(*relay_pid) : nlohmann::json(nullptr);
  try {
    return record.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8 cannot be written
  }
}

namespace {

// Everything after the limiter: parse, check, build and send.
void forward_accepted_line(std::string_view version, std::uint64_t generation,
                           std::optional<std::uint32_t> relay_pid, std::string_view text) {
  auto event = parse_child_event(text);
  if (!event || !is_plausible(*event)) return;
  // The record is built from the typed event, not from the received text, so only known fields and
  // names reach the log.
  auto line = performance_line(version, generation, relay_pid, child_event_to_value(*event));
  if (line) send_performance_record(std::move(*line));
}

}  // namespace

// Takes the version and the instant from the caller, yet still counts against the limiter shared
// by the whole process.
void forward_performance_line_at(std::string_view version, std::uint64_t generation,
                                 std::optional<std::uint32_t> relay_pid, std::string_view text,
                                 std::chrono::steady_clock::time_point now) {
  // The limit comes first, so a flood of lines costs no parsing.
  if (!performance_line_limiter().try_accept(now)) return;
  forward_accepted_line(version, generation, relay_pid, text);
}

void forward_performance_line(const HostFolders& app, std::uint64_t generation,
                              std::optional<std::uint32_t> relay_pid, std::string_view text) {
  // Limited before the version is even asked for: most lines of a flood end here.
  if (!performance_line_limiter().try_accept(std::chrono::steady_clock::now())) return;
  forward_accepted_line(app.version(), generation, relay_pid, text);
}

void record_connection_timing(std::string_view version, std::uint64_t generation,
                              std::optional<std::uint32_t> relay_pid, std::string_view kind,
                              std::uint64_t elapsed_ms) {
  // Any other kind, or a time above the limit, is dropped without a record; a time equal to the
  // limit is kept.
  if ((kind != "startup" && kind != "reconnect") || elapsed_ms > kMaxConnectionTimingMs) return;
  nlohmann::json event = {
      {"event", "connection_timing"}, {"kind", std::string(kind)}, {"elapsed_ms", elapsed_ms}};
  auto line = performance_line(version, generation, relay_pid, event);
  if (line) send_performance_record(std::move(*line));
}

void record_connection_timing(const HostFolders& app, std::uint64_t generation,
                              std::optional<std::uint32_t> relay_pid, std::string_view kind,
                              std::uint64_t elapsed_ms) {
  record_connection_timing(app.version(), generation, relay_pid, kind, elapsed_ms);
}

}  // namespace quellora
