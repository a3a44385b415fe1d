// The exit-diagnostics report: a short plain text of the last seven days of the lifecycle
// log, priority events first, always below 3,800 bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "relay/lifecycle_log.h"

namespace quellora {

class HostFolders;

struct ExitReport {
  std::string text;
  std::uint32_t event_count = 0;
  std::uint32_t unexpected_exits = 0;
  bool limited = false;
};

inline constexpr std::size_t kExitReportBudget = 3800;
inline constexpr std::uintmax_t kExitReportMaxFileBytes = kLifecycleFileMaxBytes;

// Both lifecycle files as they stood at one instant: opened, and their sizes taken, under the
// lifecycle write lock, which is given back before anything is read. Appends and rotations
// afterwards change nothing of what it reads.
class LifecycleSnapshot {
 public:
  explicit LifecycleSnapshot(const std::filesystem::path& dir);
  ~LifecycleSnapshot();
  LifecycleSnapshot(const LifecycleSnapshot&) = delete;
  LifecycleSnapshot& operator=(const LifecycleSnapshot&) = delete;

  enum class Outcome { open, missing, failed };
  struct File {
    Outcome outcome = Outcome::missing;
    int fd = -1;
    std::size_t size = 0;
  };
  // The older file first.
  const File& file(int i) const { return files_[i]; }

 private:
  File files_[2];
};

// The report of a snapshot, read without holding writers back; `now` is in whole UTC seconds.
// Fails with "quellora:diagnostics_failed".
Result<ExitReport> build_exit_diagnostic_report(const LifecycleSnapshot& files, std::int64_t now);
// The report of the files of `dir` now.
Result<ExitReport> build_exit_diagnostic_report(const std::filesystem::path& dir, std::int64_t now);
Result<ExitReport> build_exit_diagnostic_report(const HostFolders& app);

// The command's answer: {"text", "event_count", "unexpected_exits", "limited"} in this order.
std::string exit_report_json(const ExitReport& report);

}  // namespace quellora
