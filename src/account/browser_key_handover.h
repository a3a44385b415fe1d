// Handing a client's content key to the running Relay without restarting it, and making it
// forget the key again: one control line on the Relay's standard input, then a wait for the
// Relay's acknowledgement, which the output monitor records in the run record.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace quellora {

class AppState;
class TaskHandOver;

// At most this many checks of the acknowledgement, this far apart (about five seconds).
inline constexpr int kKeyAckChecks = 100;
inline constexpr std::chrono::milliseconds kKeyAckInterval{50};

// The control line: compact JSON with browser_id, key (null to withdraw), request_id and type
// "quellora:browser_key", in this order, and a line feed.
std::string browser_key_line(const std::string& browser_id, const std::optional<std::string>& key,
                             const std::string& request_id);

// Writes the line and waits (on the blocking pool) until the Relay accepted it. Every failure,
// a refusal and silence alike, is "quellora:pairing_failed". The caller holds the async lock,
// so two hand-overs never overlap.
Status send_browser_key_to_relay(TaskHandOver& app, const std::shared_ptr<AppState>& state,
                                 const std::string& browser_id,
                                 const std::optional<std::string>& key);

// Waits for the answer to `request_id`, written during the run of `generation`.
Status wait_for_browser_key_ack(AppState& state, const std::string& request_id,
                                std::uint64_t generation);

}  // namespace quellora
