// The lifecycle log: one JSON line per thing that happened to the host process or to a Relay
// run, in relay-lifecycle.jsonl of the diagnostics folder, with one rotated older file. Best
// effort: nothing here ever fails towards the caller.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quellora {

class HostFolders;

inline constexpr std::string_view kLifecycleFileName = "relay-lifecycle.jsonl";
inline constexpr std::string_view kLifecyclePreviousFileName = "relay-lifecycle.previous.jsonl";
// A current file of this size or more is rotated before the next append.
inline constexpr std::uintmax_t kLifecycleRotateBytes = 1048576;
// The most the exit report reads of one file; it refuses a larger one. Appends alone never
// pass it: the rotation size plus room for the record that reached it.
inline constexpr std::uintmax_t kLifecycleFileMaxBytes = 1052672;
inline constexpr int kLifecycleSchemaVersion = 2;

// Every event name the writers use and the exit report accepts, in table order.
inline constexpr std::array<std::string_view, 53> kLifecycleEvents = {
    "desktop_started",
    "desktop_exit_requested",
    "desktop_exited",
    "start_requested",
    "sidecar_environment_sanitized",
    "stderr_module_not_found",
    "stderr_pkg_entrypoint",
    "spawned",
    "connected",
    "stop_requested",
    "preflight_failed",
    "start_failed",
    "terminated_requested",
    "terminated_unexpected",
    "terminated_stale_generation",
    "automatic_restart_scheduled",
    "automatic_restart_stopped",
    "process_observer_error",
    "process_stream_closed",
    "relay_reconnecting",
    "relay_sync_warning",
    "stderr_limit_reached",
    "stderr_address_in_use",
    "stderr_permission_denied",
    "stderr_database_busy",
    "stderr_disk_full",
    "stderr_out_of_memory",
    "stderr_not_found",
    "stderr_unclassified",
    "startup_local_state",
    "startup_agents",
    "startup_registration",
    "startup_initial_sync",
    "startup_polling",
    "startup_hooks",
    "startup_unauthorized",
    "startup_network",
    "startup_timeout",
    "startup_server",
    "phase_local_state",
    "phase_agents",
    "phase_registration",
    "phase_initial_sync",
    "phase_polling",
    "phase_hooks",
    "fatal_uncaught_exception",
    "fatal_unhandled_rejection",
    "fatal_network",
    "fatal_timeout",
    "fatal_permission_denied",
    "fatal_disk_full",
    "fatal_out_of_memory",
    "fatal_unknown",
};

bool is_lifecycle_event(std::string_view name);

struct LifecycleRecord {
  std::string at;  // RFC 3339 UTC
  std::uint32_t desktop_pid = 0;
  std::optional<std::uint64_t> elapsed_ms;
  std::string event;
  std::optional<std::int32_t> exit_code;
  std::uint64_t generation = 0;
  std::optional<std::uint32_t> relay_pid;
  std::optional<std::int32_t> signal;
  std::string version;
};

// The compact JSON line (without its line feed), keys sorted, absent values as null.
std::string lifecycle_record_json(const LifecycleRecord& record);

// Builds the record now and appends it; drops it silently when no diagnostics folder exists.
void record_lifecycle_event(const HostFolders& app, std::string_view event,
                            std::uint64_t generation,
                            std::optional<std::uint32_t> relay_pid = std::nullopt,
                            std::optional<std::int32_t> exit_code = std::nullopt,
                            std::optional<std::int32_t> signal = std::nullopt,
                            std::optional<std::uint64_t> elapsed_ms = std::nullopt);

// Appends one line to the current file in `dir`, rotating first when it is full. A file grown
// from outside past kLifecycleFileMaxBytes keeps only its last whole lines within the rotation
// size when it is rotated (the older file at once): kept whole, the report would refuse it
// until a mebibyte of records later. On failure writes "quellora:diagnostic_write_failed" to
// standard error and answers false.
bool append_lifecycle_line(const std::filesystem::path& dir, const std::string& json_line);

// Serialises every append and rotation; the exit report holds it only while it opens the files.
std::mutex& lifecycle_write_lock();

}  // namespace quellora
