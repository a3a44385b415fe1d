#include "core/state/relay_snapshot.h"

#include <mutex>

#include "core/page_events.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/time_text.h"

namespace quellora {

namespace {

template <class Clock>
RelaySnapshot take_snapshot(AppState& state, Clock now) {
  RelaySnapshot snapshot;
  // The one place where the runtime mutex is held while the logs mutex is taken.
  std::lock_guard<std::mutex> runtime_guard(state.runtime_mutex);
  std::lock_guard<std::mutex> logs_guard(state.logs_mutex);
  const RelayRuntime& runtime = state.runtime;
  // The clock is read only now: a report recorded while this waited for the lock is not from
  // the future.
  const std::int64_t now_millis = now();

  if (const auto& presence = runtime.browser_presence;
      presence && presence->run_generation == runtime.generation &&
      runtime.phase == RelayPhase::connected) {
    // A report from the future (the clock moved back) is not trusted either.
    const std::int64_t age = now_millis - presence->observed_at_ms;
    if (age >= 0 && age < kPresenceFreshMillis) {
      snapshot.online_browser_ids = presence->online_browser_ids;
      snapshot.browser_presence_observed_at = presence->observed_at_ms;
    }
  }
  snapshot.phase = runtime.phase;
  snapshot.pid = runtime.pid;
  snapshot.started_at = runtime.started_at;
  snapshot.last_error = runtime.last_error;

  const auto& entries = state.logs.entries();
  snapshot.logs.reserve(entries.size());
  for (const LogEntry& entry : entries) snapshot.logs.push_back(clone_log_entry(entry));

  snapshot.file_access_limited = runtime.file_access_limited || state.file_access_limited.load();
  return snapshot;
}

}  // namespace

RelaySnapshot relay_status_snapshot(AppState& state) {
  return take_snapshot(state, [] { return unix_millis_now(); });
}

RelaySnapshot relay_status_snapshot_at(AppState& state, std::int64_t now_millis) {
  return take_snapshot(state, [now_millis] { return now_millis; });
}

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json relay_snapshot_value(const RelaySnapshot& snapshot) {
  nlohmann::ordered_json logs = nlohmann::ordered_json::array();
  for (const LogEntry& entry : snapshot.logs) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["at"] = entry.timestamp;
    item["level"] = log_level_name(entry.level);
    item["message"] = entry.message;
    logs.push_back(std::move(item));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["online_browser_ids"] = snapshot.online_browser_ids;
  out["browser_presence_observed_at"] =
      snapshot.browser_presence_observed_at
          ? nlohmann::ordered_json(*snapshot.browser_presence_observed_at)
          : nlohmann::ordered_json(nullptr);
  out["phase"] = relay_phase_name(snapshot.phase);
  out["pid"] =
      snapshot.pid ? nlohmann::ordered_json(*snapshot.pid) : nlohmann::ordered_json(nullptr);
  out["started_at"] = optional_text(snapshot.started_at);
  out["last_error"] = optional_text(snapshot.last_error);
  out["logs"] = std::move(logs);
  out["file_access_limited"] = snapshot.file_access_limited;
  return out;
}

std::string relay_snapshot_json(const RelaySnapshot& snapshot) {
  // Replacing bad UTF-8 keeps the writer from throwing on a text that came from outside.
  return relay_snapshot_value(snapshot).dump(-1, ' ', false,
                                             nlohmann::ordered_json::error_handler_t::replace);
}

Status emit_relay_status(PageEvents& app, RelaySnapshot snapshot) {
  // The event-name rules are the backend's to apply, in emit_event.
  const std::string payload = relay_snapshot_json(snapshot);
  return app.emit_event(kRelayStatusEvent, payload);
}

}  // namespace quellora
