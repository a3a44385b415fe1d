// Performance records: an event object with the host's envelope (`at`, `desktop_pid`,
// `generation`, `relay_pid`, `version`), written as compact JSON with sorted keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quellora {

class HostFolders;

// The record's text, or nothing when `event` is not an object. The envelope replaces
// members of the same name.
std::optional<std::string> performance_line(std::string_view version, std::uint64_t generation,
                                            std::optional<std::uint32_t> relay_pid,
                                            const nlohmann::json& event);

// One performance line of a Relay run (the text after its prefix): limited, parsed, checked
// and sent to the sampler; dropped silently at any step.
void forward_performance_line(const HostFolders& app, std::uint64_t generation,
                              std::optional<std::uint32_t> relay_pid, std::string_view text);
// The same with an explicit version and instant, for tests.
void forward_performance_line_at(std::string_view version, std::uint64_t generation,
                                 std::optional<std::uint32_t> relay_pid, std::string_view text,
                                 std::chrono::steady_clock::time_point now);

// A startup or reconnect timing noted by the output monitor; not rate-limited.
inline constexpr std::uint64_t kMaxConnectionTimingMs = 604800000;  // seven days
void record_connection_timing(const HostFolders& app, std::uint64_t generation,
                              std::optional<std::uint32_t> relay_pid, std::string_view kind,
                              std::uint64_t elapsed_ms);
void record_connection_timing(std::string_view version, std::uint64_t generation,
                              std::optional<std::uint32_t> relay_pid, std::string_view kind,
                              std::uint64_t elapsed_ms);

}  // namespace quellora
