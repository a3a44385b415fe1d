/*
 * Turns the output of one Relay process into shared state: handle() decodes each stdout or stderr
 * line, on_stdout and on_stderr look for markers in it, and on_terminated settles the run record
 * and may plan a restart. The run record is state.runtime, guarded by runtime_mutex; before
 * writing to it a handler compares the monitor's generation with the record's, so late output of
 * an older run leaves a newer one alone. Changes are made under the mutex, and publishing follows
 * once it is released. Performance lines and connection timings go to a process-wide set of sinks.
 */
#include "relay/relay_monitor.h"

#include <limits>
#include <mutex>

#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/state/relay_snapshot.h"
#include "core/time_text.h"
#include "core/unicode_text.h"
#include "platform/app_handle.h"
#include "relay/lifecycle_log.h"
#include "relay/publish_relay_state.h"
#include "relay/relay_output_lines.h"
#include "relay/relay_restart.h"
#include "relay/relay_supervisor.h"

namespace quellora {
namespace {

// Guards the pointer g_sinks, not the functions behind it, which run after the lock is released.
// The pointer starts at a set with both functions empty and is never null, so callers need to test
// only the functions.
std::mutex g_sinks_mutex;
// Shared, so a monitor takes a reference instead of copying both functions for every line.
std::shared_ptr<const RelayPerformanceSinks> g_sinks = std::make_shared<RelayPerformanceSinks>();

// Rounds down, so 1,999 microseconds give 1. A negative span gives 0, because its cast to unsigned
// would be a huge number.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::shared_ptr<const RelayPerformanceSinks> sinks() {
  std::lock_guard<std::mutex> lock(g_sinks_mutex);
  return g_sinks;
}

}  // namespace

// Replaces both functions at once. A monitor in the middle of a call holds its own reference, so
// the old set lives until that call returns.
void set_relay_performance_sinks(RelayPerformanceSinks s) {
  auto shared = std::make_shared<const RelayPerformanceSinks>(std::move(s));
  std::lock_guard<std::mutex> lock(g_sinks_mutex);
  g_sinks = std::move(shared);
}

// With a request at 0 ms, a connection at 1,200 ms gives "startup" 1200; a loss noted at 5,000 ms
// and a connection at 5,750 ms then give "reconnect" 750. Taking the time resets disconnected_at,
// so a further connection without a new loss gives none.
std::optional<std::pair<std::string_view, std::uint64_t>> note_connection_timing(
    ConnectionTiming& timing, std::chrono::steady_clock::time_point now) {
  if (!timing.connected_once) {
    timing.connected_once = true;
    return std::make_pair(std::string_view("startup"), whole_ms(now - timing.requested_at));
  }
  if (!timing.disconnected_at) return std::nullopt;
  const auto since = *timing.disconnected_at;
  timing.disconnected_at.reset();
  return std::make_pair(std::string_view("reconnect"), whole_ms(now - since));
}

void mark_relay_start_failed(StateSink& app, AppState& state, std::uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(state.runtime_mutex);
    RelayRuntime& rt = state.runtime;
    // A run that is stopping, stopped or already in error keeps its phase and message, and a call
    // for generation 4 does nothing once the record is at 5.
    if (rt.generation != generation ||
        (rt.phase != RelayPhase::starting && rt.phase != RelayPhase::connected))
      return;
    rt.phase = RelayPhase::error;
    rt.last_error = "quellora:relay_start_failed";
  }
  push_log_str(state, LogLevel::error, "quellora:relay_start_failed");
  publish_relay_state(app, state);
}

bool post_relay_notice(AppState& state, std::uint64_t generation, LogLevel level,
                       std::string_view code) {
  // The entry is logged under the same lock as the check, so no stop can slip in between the two.
  std::lock_guard<std::mutex> lock(state.runtime_mutex);
  const RelayRuntime& rt = state.runtime;
  if (rt.generation != generation || rt.phase == RelayPhase::stopped ||
      rt.phase == RelayPhase::stopping)
    return false;
  push_log(state, level, "quellora:" + std::string(code));
  return true;
}

RelayMonitor::RelayMonitor(AppHandle& app, std::shared_ptr<AppState> state,
                           std::uint64_t generation, std::uint32_t relay_pid,
                           std::chrono::steady_clock::time_point spawned_at,
                           ConnectionTiming timing)
    : app_(app),
      state_(std::move(state)),
      generation_(generation),
      relay_pid_(relay_pid),
      spawned_at_(spawned_at),
      timing_(timing) {}

RelayMonitor::~RelayMonitor() {
  publication_->wait_idle();
}

void RelayMonitor::publish(bool with_tray) {
  publication_->request(app_, state_, with_tray);
}

// Counts from the spawn, whereas the "startup" timing counts from the request of the run.
std::uint64_t RelayMonitor::elapsed_ms() const {
  return whole_ms(std::chrono::steady_clock::now() - spawned_at_);
}

void RelayMonitor::record(std::string_view event, std::optional<std::int32_t> exit_code,
                          std::optional<std::int32_t> signal) {
  record_lifecycle_event(app_, event, generation_, relay_pid_, exit_code, signal, elapsed_ms());
}

bool RelayMonitor::handle(const OutputEventView& event) {
  switch (event.kind) {
    case OutputEvent::Kind::stdout_line:
      on_stdout(decode_relay_line(event.bytes, decoded_));
      return true;
    case OutputEvent::Kind::stderr_line:
      on_stderr(decode_relay_line(event.bytes, decoded_));
      return true;
    // An observer error marks the run as failed but keeps the events coming, so a later
    // termination still reaches on_terminated. Only the end of the stream and the termination
    // finish the run's events.
    case OutputEvent::Kind::error:
      record("process_observer_error");
      mark_relay_start_failed(app_, *state_, generation_);
      return true;
    case OutputEvent::Kind::end:
      record("process_stream_closed");
      mark_relay_start_failed(app_, *state_, generation_);
      return false;
    case OutputEvent::Kind::terminated:
      on_terminated(event.exit_code, event.signal);
      return false;
  }
  return false;
}

void RelayMonitor::on_stderr(std::string_view line) {
  AppState& state = *state_;
  const std::string_view event = classify_stderr_line(line);
  // Nothing sets this back to true: one such line rules out an automatic restart for the rest of
  // the run, even if a connection follows it.
  if (forbids_automatic_restart(event)) restart_allowed_ = false;
  auto it = class_counts_.find(event);
  if (it == class_counts_.end()) it = class_counts_.emplace(std::string(event), 0).first;
  if (it->second < kStderrClassLimit)
    record(event);
  else if (it->second == kStderrClassLimit)
    record("stderr_limit_reached");
  if (it->second != std::numeric_limits<std::uint32_t>::max()) ++it->second;

  if (line.find(kReconnectingMarker) != std::string_view::npos) {
    const auto now = std::chrono::steady_clock::now();
    // Set only after a first connection and only by the first reconnecting line, so repeated
    // attempts do not shorten the measured outage.
    if (timing_.connected_once && !timing_.disconnected_at) timing_.disconnected_at = now;
    {
      std::lock_guard<std::mutex> lock(state.runtime_mutex);
      RelayRuntime& rt = state.runtime;
      if (rt.generation != generation_ || rt.phase == RelayPhase::stopped ||
          rt.phase == RelayPhase::stopping)
        return;
      const bool unauthorized = is_unauthorized_reconnect(line);
      const char* code =
          unauthorized ? "quellora:relay_unauthorized" : "quellora:relay_reconnecting";
      // An ordinary reconnect goes back to starting, while a refused one shows as error. A change
      // from one reason to the other differs in code, so it is logged and published again.
      const RelayPhase phase = unauthorized ? RelayPhase::error : RelayPhase::starting;
      // Still reconnecting for the same reason: nothing to show.
      if (rt.phase == phase && rt.last_error == code) return;
      rt.phase = phase;
      rt.last_error = code;
      push_log_str(state, LogLevel::error, code);
    }
    publish();
  } else if (line.find(kSyncWarningMarker) != std::string_view::npos) {
    if (post_relay_notice(state, generation_, LogLevel::error, "relay_sync_degraded")) publish();
  }
}

void RelayMonitor::on_stdout(std::string_view view) {
  AppState& state = *state_;
  // The first four forms begin with "quellora:"; ordinary output passes them by at once.
  if (view.starts_with(kHostMarkerPrefix)) {
    if (view.starts_with(kPerformancePrefix)) {
      // The limit covers the whole line, prefix included; a longer line is dropped, not cut.
      if (view.size() > kMaxPerformanceLine) return;
      const auto installed = sinks();
      if (const auto& sink = installed->performance_line)
        sink(app_, generation_, relay_pid_, view.substr(kPerformancePrefix.size()));
      return;
    }
    if (auto phase = startup_phase_event(view)) {
      record(*phase);
      return;
    }
    if (view.starts_with(kPresencePrefix)) {
      auto ids = parse_presence(view.substr(kPresencePrefix.size()));
      // A malformed list leaves the earlier presence in place, while a valid empty array replaces
      // it with an empty list.
      if (!ids) return;
      {
        std::lock_guard<std::mutex> lock(state.runtime_mutex);
        RelayRuntime& rt = state.runtime;
        if (rt.generation != generation_ ||
            (rt.phase != RelayPhase::starting && rt.phase != RelayPhase::connected))
          return;
        rt.browser_presence = BrowserPresence{std::move(*ids), generation_, unix_millis_now()};
      }
      publish(false);
      return;
    }
    if (view.starts_with(kKeyAckPrefix)) {
      auto ack = parse_key_ack(view.substr(kKeyAckPrefix.size()));
      if (!ack) return;
      std::lock_guard<std::mutex> lock(state.runtime_mutex);
      RelayRuntime& rt = state.runtime;
      // An answer counts only for the request now pending in this run; one for an earlier request
      // changes nothing.
      if (rt.generation == generation_ && rt.pending_key_ack.request_id == ack->first)
        rt.pending_key_ack.ack_state = ack->second;
      return;
    }
  }
  if (view == "Quellora file access limited" || view == "Quellora file access recovered") {
    {
      std::lock_guard<std::mutex> lock(state.runtime_mutex);
      RelayRuntime& rt = state.runtime;
      const bool limited = view == "Quellora file access limited";
      // A repeat of the current setting ends here, so only a real change is published.
      if (rt.generation != generation_ || rt.phase == RelayPhase::stopped ||
          rt.phase == RelayPhase::stopping || rt.file_access_limited == limited)
        return;
      rt.file_access_limited = limited;
    }
    publish();
    return;
  }
  // One pass finds what the last two forms test for.
  const StdoutMarkers markers = find_stdout_markers(view);
  const auto connected_at = markers.connected;
  if (connected_at != view.npos || markers.reconnected) {
    // "Relay reconnected" names no target: it keeps the one connected to before.
    const std::string target = connected_at == view.npos
                                   ? connected_target_
                                   : std::string(trim_unicode_white_space(
                                         view.substr(connected_at + kConnectedMarker.size())));
    {
      std::lock_guard<std::mutex> lock(state.runtime_mutex);
      RelayRuntime& rt = state.runtime;
      // Only a requested stop or another generation refuses the connection; a run in error is
      // lifted back to connected and its error cleared.
      if (rt.generation != generation_ || rt.phase == RelayPhase::stopped ||
          rt.phase == RelayPhase::stopping)
        return;
      // Already connected to the same target: no log entry, publication, timing or record.
      if (rt.phase == RelayPhase::connected && !rt.last_error && target == connected_target_)
        return;
      rt.phase = RelayPhase::connected;
      rt.last_error.reset();
      push_log_str(state, LogLevel::info, "quellora:relay_connected");
    }
    connected_target_ = target;
    publish();
    // Reached only when the connection changed something, as repeats returned above. It may still
    // give no timing, for instance when a connected Relay names a new target without a loss
    // before.
    if (auto timing = note_connection_timing(timing_, std::chrono::steady_clock::now())) {
      const auto installed = sinks();
      if (const auto& sink = installed->connection_timing)
        sink(app_, generation_, relay_pid_, timing->first, timing->second);
    }
    record("connected");
    return;
  }
  if (markers.sync_recovered) {
    if (post_relay_notice(state, generation_, LogLevel::info, "relay_sync_recovered")) publish();
  }
}

void RelayMonitor::on_terminated(std::optional<int> exit_code, std::optional<int> signal) {
  AppState& state = *state_;
  std::string_view event;
  {
    // This first look only picks the name for the record, which is then written without holding
    // the mutex.
    std::lock_guard<std::mutex> lock(state.runtime_mutex);
    const RelayRuntime& rt = state.runtime;
    if (rt.generation != generation_)
      event = "terminated_stale_generation";
    else if (rt.phase == RelayPhase::stopped || rt.phase == RelayPhase::stopping)
      event = "terminated_requested";
    else
      event = "terminated_unexpected";
  }
  record(event, exit_code, signal);

  std::optional<ScheduledRestart> restart;
  bool requested_end = false;
  {
    std::lock_guard<std::mutex> lock(state.runtime_mutex);
    RelayRuntime& rt = state.runtime;
    // The state is read again because a stop or a new run may have come in since the first look.
    // For a stale generation the child and pid belong to the newer run and must not be cleared.
    if (rt.generation != generation_) return;
    const RelayPhase phase = rt.phase;
    rt.child.reset();
    rt.pid.reset();
    rt.started_at.reset();
    requested_end = phase == RelayPhase::stopped || phase == RelayPhase::stopping;
    if (requested_end) {
      // A requested end is no failure: the error is cleared, and neither a log entry nor a restart
      // follows.
      rt.phase = RelayPhase::stopped;
      rt.last_error.reset();
    } else {
      rt.phase = RelayPhase::error;
      rt.last_error = "quellora:relay_exited";
      // Planned under the lock that set the error phase, so the plan and the record agree. The
      // timer starts only after the lock is released and the error is published.
      if (restart_allowed_ && state.automatic_restart_allowed())
        restart = schedule_automatic_restart(rt, std::chrono::steady_clock::now());
    }
  }
  if (requested_end) {
    publish();
    return;
  }
  push_log_str(state, LogLevel::error, "quellora:relay_exited");
  publish();
  if (restart) {
    record_lifecycle_event(app_, "automatic_restart_scheduled", restart->generation);
    // Through the application's supervisor, which owns this monitor; none once the
    // application is going, and then no restart follows.
    if (auto supervisor = RelaySupervisor::of(app_))
      supervisor->start_restart_timer(app_, state_, *restart);
  } else {
    record_lifecycle_event(app_, "automatic_restart_stopped", generation_);
  }
}

bool wait_for_relay_monitors_idle(AppHandle& app, std::chrono::milliseconds timeout) {
  auto supervisor = RelaySupervisor::of(app);
  // Without a supervisor there is nothing to wait for, which counts as idle.
  return supervisor == nullptr || supervisor->wait_idle(timeout);
}

}  // namespace quellora
