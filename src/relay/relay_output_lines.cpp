/*
 * Recognizes the fixed texts in a Relay's output lines and turns them into event names, marker
 * positions or parsed values. Lines are first decoded to valid, trimmed UTF-8; the other functions
 * then work on that view, keep no state and take no locks. Error lines are matched against tables
 * from the most exact test to the loosest, and the event name found also decides whether an
 * automatic restart is ruled out. Payloads that do not fit their form give none rather than a
 * partial result.
 */
#include "relay/relay_output_lines.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/unicode_text.h"
#include "relay/utf8_lossy.h"

namespace quellora {
namespace {

// Both views point at string literals, so an event name handed out stays valid after the line it
// came from is gone.
struct Rule {
  std::string_view text;
  std::string_view event;
};

// "failed" and "timed out" lines for the same step share one event, and so also one record counter
// in the monitor.
constexpr std::array<Rule, 24> kExactStderr = {{
    {"quellora:fatal:network", "fatal_network"},
    {"quellora:fatal:timeout", "fatal_timeout"},
    {"quellora:fatal:unknown", "fatal_unknown"},
    {"quellora:fatal:disk_full", "fatal_disk_full"},
    {"quellora:fatal:out_of_memory", "fatal_out_of_memory"},
    {"quellora:fatal:permission_denied", "fatal_permission_denied"},
    {"quellora:fatal:uncaught_exception", "fatal_uncaught_exception"},
    {"quellora:fatal:unhandled_rejection", "fatal_unhandled_rejection"},
    {"Quellora Relay startup failed: local_state", "startup_local_state"},
    {"Quellora Relay startup failed: agents", "startup_agents"},
    {"Quellora Relay startup failed: registration", "startup_registration"},
    {"Quellora Relay startup failed: initial_sync", "startup_initial_sync"},
    {"Quellora Relay startup failed: polling", "startup_polling"},
    {"Quellora Relay startup failed: hooks", "startup_hooks"},
    {"Quellora Relay startup timed out: local_state", "startup_local_state"},
    {"Quellora Relay startup timed out: agents", "startup_agents"},
    {"Quellora Relay startup timed out: registration", "startup_registration"},
    {"Quellora Relay startup timed out: initial_sync", "startup_initial_sync"},
    {"Quellora Relay startup timed out: polling", "startup_polling"},
    {"Quellora Relay startup timed out: hooks", "startup_hooks"},
    {"Quellora Relay startup cause: unauthorized", "startup_unauthorized"},
    {"Quellora Relay startup cause: network", "startup_network"},
    {"Quellora Relay startup cause: timeout", "startup_timeout"},
    {"Quellora Relay startup cause: server", "startup_server"},
}};

// The first match wins, so order matters: a line with both "EACCES" and "ENOENT" is classed as
// permission denied. Matching is case-sensitive and ignores word boundaries.
constexpr std::array<Rule, 12> kSubstringStderr = {{
    {"EADDRINUSE", "stderr_address_in_use"},
    {"EACCES", "stderr_permission_denied"},
    {"EPERM", "stderr_permission_denied"},
    {"SQLITE_BUSY", "stderr_database_busy"},
    {"database is locked", "stderr_database_busy"},
    {"ENOSPC", "stderr_disk_full"},
    {"ENOMEM", "stderr_out_of_memory"},
    {"heap out of memory", "stderr_out_of_memory"},
    {"MODULE_NOT_FOUND", "stderr_module_not_found"},
    {"Cannot find module", "stderr_module_not_found"},
    {"PKG_DUMMY_ENTRYPOINT", "stderr_pkg_entrypoint"},
    {"ENOENT", "stderr_not_found"},
}};

constexpr std::array<Rule, 6> kPhases = {{
    {"quellora:startup_phase:local_state", "phase_local_state"},
    {"quellora:startup_phase:agents", "phase_agents"},
    {"quellora:startup_phase:registration", "phase_registration"},
    {"quellora:startup_phase:initial_sync", "phase_initial_sync"},
    {"quellora:startup_phase:polling", "phase_polling"},
    {"quellora:startup_phase:hooks", "phase_hooks"},
}};

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Finds the token only where no ASCII letter or digit touches it: "401" is found in "status 401:"
// but not in "14015". A failed spot does not end the search, so "14015 401" still matches.
bool contains_token(std::string_view line, std::string_view token) {
  for (std::size_t at = line.find(token); at != std::string_view::npos;
       at = line.find(token, at + 1)) {
    const bool left_ok = at == 0 || !is_ascii_alnum(line[at - 1]);
    const std::size_t end = at + token.size();
    const bool right_ok = end == line.size() || !is_ascii_alnum(line[end]);
    if (left_ok && right_ok) return true;
  }
  return false;
}

bool is_id_byte(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '_';
}

}  // namespace

// The result points into `bytes` or into `scratch`, so it holds only while both stay unchanged;
// the next call with the same scratch may invalidate it.
std::string_view decode_relay_line(std::string_view bytes, std::string& scratch) {
  // Valid UTF-8 decodes to itself: nothing to copy, and only its ends to look at.
  if (is_valid_utf8(bytes)) return trim_unicode_white_space(bytes);
  scratch = utf8_lossy(bytes);
  return trim_unicode_white_space(scratch);
}

// Returns a copy, because the scratch string ends with this call.
std::string decode_relay_line(std::string_view bytes) {
  std::string scratch;
  return std::string(decode_relay_line(bytes, scratch));
}

StdoutMarkers find_stdout_markers(std::string_view line) {
  // All three texts hold "Relay ", which ordinary output rarely does.
  constexpr std::string_view kRelay = "Relay ";
  constexpr std::string_view kQuellora = "Quellora ";
  StdoutMarkers found;
  for (std::size_t at = line.find(kRelay); at != std::string_view::npos;
       at = line.find(kRelay, at + 1)) {
    const std::string_view rest = line.substr(at + kRelay.size());
    if (rest.starts_with("connected to")) {
      // Keeps the first position, so a target that itself contains the marker text is not cut
      // short.
      if (found.connected == std::string_view::npos) found.connected = at;
    } else if (rest.starts_with("reconnected")) {
      // Counts only directly after "Quellora ": in "Quellora Relay sync recovered" the match is at
      // 9, and the 9 bytes before it are compared. The size check keeps the subtraction from
      // wrapping below zero.
      found.reconnected = true;
    } else if (rest.starts_with("sync recovered") && at >= kQuellora.size() &&
               line.substr(at - kQuellora.size(), kQuellora.size()) == kQuellora) {
      found.sync_recovered = true;
    }
  }
  return found;
}

std::string_view classify_stderr_line(std::string_view line) {
  // Exact lines are 22 to 46 bytes long; skip the comparisons for any other length.
  if (line.size() >= 22 && line.size() <= 46)
    for (const auto& rule : kExactStderr)
      if (line == rule.text) return rule.event;
  if (line.starts_with(kReconnectingMarker)) return "relay_reconnecting";
  if (line.starts_with(kSyncWarningMarker)) return "relay_sync_warning";
  for (const auto& rule : kSubstringStderr)
    if (line.find(rule.text) != std::string_view::npos) return rule.event;
  return "stderr_unclassified";
}

// Takes event names from classify_stderr_line, not raw lines, so renaming an event in the tables
// must be repeated here.
bool forbids_automatic_restart(std::string_view event) {
  return event == "startup_unauthorized" || event == "startup_local_state" ||
         event == "stderr_permission_denied" || event == "stderr_disk_full";
}

bool is_unauthorized_reconnect(std::string_view line) {
  // Only the number needs word boundaries, as its digits could be part of a longer number; the
  // other texts match anywhere.
  return contains_token(line, "401") || line.find("\xE5\x87\xAD\xE6\x8D\xAE") != line.npos ||
         line.find("\xE4\xBB\xA4\xE7\x89\x8C") != line.npos ||
         line.find("unauthorized") != line.npos;
}

std::optional<std::string_view> startup_phase_event(std::string_view line) {
  for (const auto& rule : kPhases)
    if (line == rule.text) return rule.event;
  return std::nullopt;
}

std::optional<std::vector<std::string>> parse_presence(std::string_view rest) {
  // Checked before parsing, so an oversized payload costs no parse.
  if (rest.size() > kMaxPresenceJson) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
  // catches.
  const auto parsed = nlohmann::json::parse(rest, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.size() > kMaxPresenceEntries)
    return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(parsed.size());
  for (const auto& entry : parsed) {
    // Must come before get_ref, which throws for an entry of another type. One bad entry rejects
    // the whole list; duplicates are kept.
    if (!entry.is_string()) return std::nullopt;
    const auto& id = entry.get_ref<const std::string&>();
    if (id.empty() || id.size() > kMaxPresenceIdBytes) return std::nullopt;
    for (char c : id)
      if (!is_id_byte(c)) return std::nullopt;
    ids.push_back(id);
  }
  return ids;
}

std::optional<std::pair<std::string, bool>> parse_key_ack(std::string_view rest) {
  // Splits at the last colon, so an id may hold colons itself: "a:b:ok" gives "a:b" and true. Any
  // status but "ok" or "error" gives none.
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view status = rest.substr(colon + 1);
  if (status != "ok" && status != "error") return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, colon)), status == "ok");
}

}  // namespace quellora
