// The Relay's output protocol: the line forms the host recognises on the Relay's standard
// output and standard error, and how each is read. Pure functions over one decoded, trimmed
// line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellora {

// What the performance, phase, presence and key acknowledgement lines begin with.
inline constexpr std::string_view kHostMarkerPrefix = "quellora:";
inline constexpr std::string_view kPerformancePrefix = "quellora:performance:";
inline constexpr std::size_t kMaxPerformanceLine = 4096;
inline constexpr std::string_view kPresencePrefix = "quellora:browser_presence:";
inline constexpr std::size_t kMaxPresenceJson = 42000;
inline constexpr std::size_t kMaxPresenceEntries = 256;
inline constexpr std::size_t kMaxPresenceIdBytes = 160;
inline constexpr std::string_view kKeyAckPrefix = "quellora:browser_key:";
inline constexpr std::string_view kReconnectingMarker = "Quellora Relay reconnecting:";
inline constexpr std::string_view kSyncWarningMarker = "Quellora Relay sync warning:";
inline constexpr std::string_view kConnectedMarker = "Relay connected to";

// Decodes a raw line as UTF-8 (invalid bytes replaced) and trims Unicode white space. A valid
// line (nearly every line) is answered as a part of `bytes` itself; only an invalid one is
// decoded into `scratch`, and the answer is then a part of that.
std::string_view decode_relay_line(std::string_view bytes, std::string& scratch);
// The same as a string of its own.
std::string decode_relay_line(std::string_view bytes);

// Where the texts that standard output lines are tested for stand in a line, found in one pass.
struct StdoutMarkers {
  std::size_t connected = std::string_view::npos;  // the first "Relay connected to"
  bool reconnected = false;                        // "Relay reconnected"
  bool sync_recovered = false;                     // "Quellora Relay sync recovered"
};
StdoutMarkers find_stdout_markers(std::string_view line);

// The lifecycle event of a standard error line.
std::string_view classify_stderr_line(std::string_view line);

// Error classes after which the run must not be restarted automatically.
bool forbids_automatic_restart(std::string_view event);

// Whether a reconnecting line reports refused credentials: "401" as a token of its own,
// "unauthorized", or one of the two Chinese credential words.
bool is_unauthorized_reconnect(std::string_view line);

// "phase_<stage>" for an exact start-up phase line, else none.
std::optional<std::string_view> startup_phase_event(std::string_view line);

// The client ids of a presence line's text after its prefix, or none when malformed.
std::optional<std::vector<std::string>> parse_presence(std::string_view rest);

// Request id and accepted/refused of an acknowledgement's text after its prefix.
std::optional<std::pair<std::string, bool>> parse_key_ack(std::string_view rest);

}  // namespace quellora
