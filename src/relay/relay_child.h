// The running Relay process as the run record holds it: its pid, its standard input for
// control lines, and signals through its pidfd. Whoever stops the Relay takes this handle out
// of the record, so only one stopper signals through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "process/child_process.h"

namespace quellora {

// A Relay that stops reading its standard input fails the write after this long; the writer
// holds the runtime mutex meanwhile.
inline constexpr std::chrono::milliseconds kRelayStdinDeadline{2000};

class RelayChild {
 public:
  explicit RelayChild(std::shared_ptr<ChildProcess> process) : process_(std::move(process)) {}

  std::uint32_t pid() const { return static_cast<std::uint32_t>(process_->pid()); }

  // Writes a whole control line (the caller adds the line feed).
  Status write_stdin(std::string_view bytes) {
    return process_->write_stdin(bytes, kRelayStdinDeadline);
  }

  ChildProcess& process() { return *process_; }

 private:
  std::shared_ptr<ChildProcess> process_;
};

}  // namespace quellora
