// The output monitor of one Relay run, a part of the Relay supervisor that runs on a thread
// the supervisor owns: reads the run's output events until the process ends
// and turns them into changes of the run record, lifecycle records, log entries and, at an
// unexpected exit, an automatic restart.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/state/log_buffer.h"
#include "process/child_process.h"
#include "relay/coalesced_publication.h"

namespace quellora {

class AppHandle;
class AppState;
class StateSink;

struct ConnectionTiming {
  std::chrono::steady_clock::time_point requested_at;
  std::optional<std::chrono::steady_clock::time_point> disconnected_at;
  bool connected_once = false;
};

// "startup" (from the request of the run) or "reconnect" (from the first reconnecting line after
// a connection) with whole milliseconds, or none.
std::optional<std::pair<std::string_view, std::uint64_t>> note_connection_timing(
    ConnectionTiming& timing, std::chrono::steady_clock::time_point now);

// Where performance lines and connection timings go; the performance files install these.
struct RelayPerformanceSinks {
  std::function<void(AppHandle& app, std::uint64_t generation, std::uint32_t pid,
                     std::string_view text)>
      performance_line;
  std::function<void(AppHandle& app, std::uint64_t generation, std::uint32_t pid,
                     std::string_view kind, std::uint64_t elapsed_ms)>
      connection_timing;
};
void set_relay_performance_sinks(RelayPerformanceSinks sinks);

// The class-counter limit: each class of error lines writes at most this many records per run.
inline constexpr std::uint32_t kStderrClassLimit = 8;

class RelayMonitor {
 public:
  RelayMonitor(AppHandle& app, std::shared_ptr<AppState> state, std::uint64_t generation,
               std::uint32_t relay_pid, std::chrono::steady_clock::time_point spawned_at,
               ConnectionTiming timing);
  // Waits for the publications this run asked for.
  ~RelayMonitor();
  RelayMonitor(const RelayMonitor&) = delete;
  RelayMonitor& operator=(const RelayMonitor&) = delete;

  // Handles one event; answers false once the run's events are over.
  bool handle(const OutputEventView& event);
  // Waits until what the events so far changed has reached the tray and the window.
  void wait_for_publications() { publication_->wait_idle(); }

 private:
  void on_stdout(std::string_view line);
  void on_stderr(std::string_view line);
  void on_terminated(std::optional<int> exit_code, std::optional<int> signal);
  void record(std::string_view event, std::optional<std::int32_t> exit_code = std::nullopt,
              std::optional<std::int32_t> signal = std::nullopt);
  std::uint64_t elapsed_ms() const;
  void publish(bool with_tray = true);

  AppHandle& app_;
  std::shared_ptr<AppState> state_;
  std::uint64_t generation_;
  std::uint32_t relay_pid_;
  std::chrono::steady_clock::time_point spawned_at_;
  ConnectionTiming timing_;
  std::map<std::string, std::uint32_t, std::less<>> class_counts_;
  bool restart_allowed_ = true;
  // What the last accepted connected line named; a repeat of it while connected changes
  // nothing anyone can see.
  std::string connected_target_;
  // Where a line that is not valid UTF-8 is decoded; kept, so lines cost no allocation.
  std::string decoded_;
  std::shared_ptr<CoalescedPublication> publication_ = std::make_shared<CoalescedPublication>();
};

// Marks the run as failed to start (when current and starting or connected), logs, publishes.
void mark_relay_start_failed(StateSink& app, AppState& state, std::uint64_t generation);

// Logs "quellora:<code>" when the run is current and not stopping or stopped; answers whether
// it did (the caller then publishes).
bool post_relay_notice(AppState& state, std::uint64_t generation, LogLevel level,
                       std::string_view code);

// Waits until no monitor of the application's supervisor runs, and joins them; answers false
// when `timeout` passed first. For tests that look at what a run left once it has ended.
bool wait_for_relay_monitors_idle(AppHandle& app, std::chrono::milliseconds timeout);

}  // namespace quellora
