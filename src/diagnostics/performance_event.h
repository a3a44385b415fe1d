// The Relay's own performance reports: one JSON object per "quellora:performance:" line,
// read strictly (every field required, nothing unknown or repeated) and checked against
// plausibility bounds before it becomes a performance record.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace quellora {

enum class StartupStage {
  bootstrap,
  local_state,
  agents,
  registration,
  initial_sync,
  polling,
  hooks
};
enum class OperationKind {
  local_state,
  agents,
  registration,
  initial_sync,
  polling,
  hooks,
  history_read,
  catalog_sync,
  remote_fetch,
  history_warm,
  attachment_recovery,
};
enum class StepStatus { ok, failed };

struct RelaySample {
  std::uint64_t rss_bytes = 0;
  std::uint64_t heap_used_bytes = 0;
  std::uint64_t heap_total_bytes = 0;
  std::uint64_t external_bytes = 0;
  double cpu_percent = 0;
  double event_loop_delay_max_ms = 0;
  double uptime_ms = 0;
  double sample_interval_ms = 0;
};

struct OperationTiming {
  OperationKind operation = OperationKind::local_state;
  std::uint64_t count = 0;
  std::uint64_t failed = 0;
  double total_ms = 0;
  double max_ms = 0;
};

struct StartupPhase {
  StartupStage phase = StartupStage::bootstrap;
  double duration_ms = 0;
  StepStatus status = StepStatus::ok;
};

using ChildEvent = std::variant<RelaySample, OperationTiming, StartupPhase>;

// The strict reading: an unknown "event", a missing, unknown or repeated member, a value of
// the wrong type or anything but white space after the object is an error.
Result<ChildEvent> parse_child_event(std::string_view text);

// Whether every value lies within its bounds (finite, not negative, not above its limit).
bool is_plausible(const ChildEvent& event);

// The event object: "event" with the variant's name, its fields and enumerated names.
nlohmann::json child_event_to_value(const ChildEvent& event);

}  // namespace quellora
