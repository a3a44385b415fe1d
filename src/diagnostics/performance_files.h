// The five performance files (performance.jsonl, then performance.1.jsonl to .4.jsonl, the
// oldest): each below 2 MiB, none older than seven days, none reached through a symbolic
// link. Only the sampler thread writes them, so they need no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace quellora {

inline constexpr int kPerformanceFileCount = 5;
inline constexpr std::size_t kPerformanceFileMaxBytes = 2097152;
inline constexpr std::chrono::seconds kPerformanceMaxAge{604800};
inline constexpr std::size_t kPerformanceFirstLineMax = 4096;

std::filesystem::path performance_file_name(const std::filesystem::path& dir, int index);

// Appends one line (without its line feed) after the age and size pass and a rotation when
// the current file would pass its limit. A line too long for any file is skipped (success).
Status append_performance_record(const std::filesystem::path& dir, std::string_view line,
                                 std::chrono::system_clock::time_point now);

}  // namespace quellora
