// The Relay's status as the window and the tray see it: a self-contained copy of the run record,
// the clients seen online and the log, taken in one step under the state's locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "core/result.h"
#include "core/state/log_buffer.h"
#include "core/state/relay_phase.h"

namespace quellora {

class AppState;
class PageEvents;

struct RelaySnapshot {
  std::vector<std::string> online_browser_ids;
  std::optional<std::int64_t> browser_presence_observed_at;  // Unix milliseconds
  RelayPhase phase = RelayPhase::stopped;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> started_at;
  std::optional<std::string> last_error;
  std::vector<LogEntry> logs;  // oldest first
  bool file_access_limited = false;
};

// A client-presence report older than this is no longer shown.
inline constexpr std::int64_t kPresenceFreshMillis = 6000;

RelaySnapshot relay_status_snapshot(AppState& state);
// The same, with the clock given (Unix milliseconds).
RelaySnapshot relay_status_snapshot_at(AppState& state, std::int64_t now_millis);

// The compact JSON text, members in fixed order; bytes that are not UTF-8 become U+FFFD.
std::string relay_snapshot_json(const RelaySnapshot& snapshot);
// The same written into a larger record.
void write_relay_snapshot(JsonWriter& out, const RelaySnapshot& snapshot);

// Sends the snapshot to the page as the `relay-status` event.
Status emit_relay_status(PageEvents& app, RelaySnapshot snapshot);

inline constexpr const char* kRelayStatusEvent = "relay-status";

}  // namespace quellora
