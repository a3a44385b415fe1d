// The record of the current Relay run, kept in AppState behind the runtime mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/relay_phase.h"

namespace quellora {

// The running Relay process: standard input, signals, pid. Defined with the Relay supervision.
class RelayChild;

struct BrowserPresence {
  std::vector<std::string> online_browser_ids;
  std::uint64_t run_generation = 0;
  std::int64_t observed_at_ms = 0;  // Unix time in milliseconds
};

struct PendingKeyAck {
  std::optional<std::string> request_id;
  std::optional<bool> ack_state;  // none until the Relay answers
};

struct RelayRuntime {
  std::uint64_t generation = 0;
  RelayPhase phase = RelayPhase::stopped;
  std::shared_ptr<RelayChild> child;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> started_at;
  std::optional<std::string> last_error;
  std::deque<std::chrono::steady_clock::time_point> restart_history;
  std::optional<BrowserPresence> browser_presence;
  bool file_access_limited = false;
  PendingKeyAck pending_key_ack;
};

}  // namespace quellora
