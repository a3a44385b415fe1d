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

void write_relay_snapshot(JsonWriter& out, const RelaySnapshot& snapshot) {
  out.begin_object();
  out.key("online_browser_ids").strings(snapshot.online_browser_ids);
  out.key("browser_presence_observed_at").number_or_null(snapshot.browser_presence_observed_at);
  out.key("phase").string(relay_phase_name(snapshot.phase));
  out.key("pid").number_or_null(snapshot.pid);
  out.key("started_at").string_or_null(snapshot.started_at);
  out.key("last_error").string_or_null(snapshot.last_error);
  out.key("logs").begin_array();
  for (const LogEntry& entry : snapshot.logs) {
    out.begin_object();
    out.key("at").string(entry.timestamp);
    out.key("level").string(log_level_name(entry.level));
    out.key("message").string(entry.message);
    out.end_object();
  }
  out.end_array();
  out.key("file_access_limited").boolean(snapshot.file_access_limited);
  out.end_object();
}

std::string relay_snapshot_json(const RelaySnapshot& snapshot) {
  JsonWriter out(256 + 96 * snapshot.logs.size());
  write_relay_snapshot(out, snapshot);
  return out.take();
}

Status emit_relay_status(PageEvents& app, RelaySnapshot snapshot) {
  // The event-name rules are the backend's to apply, in emit_event.
  const std::string payload = relay_snapshot_json(snapshot);
  return app.emit_event(kRelayStatusEvent, payload);
}

}  // namespace quellora
