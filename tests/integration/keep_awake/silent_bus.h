// A message bus that never answers (tests/standins/silent_bus.py) on a socket of its own, for
// the tests of what waits on a bus: it takes the connection and answers nothing at all
// ("handshake"), or lets the client in and then answers nothing, its Hello included ("hello").
#pragma once

#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>

#include "process/child_process.h"
#include "support/temp_dir.h"

namespace quellora::testing {

class SilentBus {
 public:
  explicit SilentBus(const std::string& mode) {
    SpawnOptions options;
    options.program = QUELLORA_SYSTEM_PYTHON;
    options.args = {QUELLORA_SILENT_BUS, socket_path(), mode};
    options.env = {"PATH=/usr/bin:/bin"};
    options.inherit_stderr = true;
    options.end_with_host = true;
    auto spawned = ChildProcess::spawn(options);
    if (!spawned.ok()) throw std::runtime_error(spawned.error_text());
    child_ = spawned.value();
    if (!saw("ready")) throw std::runtime_error("the silent bus did not start");
  }
  ~SilentBus() {
    child_->close_stdin();
    if (!child_->wait_exit(std::chrono::seconds(30))) (void)child_->send_signal(SIGKILL);
  }
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  std::string address() const { return "unix:path=" + socket_path(); }

  // Whether the bus tells of `event` ("connected", "hello", "closed") before it ends; the
  // events before it are passed over.
  bool saw(const std::string& event) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      std::optional<OutputEvent> line = child_->next_event_until(deadline);
      if (!line || line->kind != OutputEvent::Kind::stdout_line) return false;
      if (line->bytes == event) return true;
    }
  }

 private:
  std::string socket_path() const { return (dir_.path() / "bus").string(); }

  TempDir dir_;
  std::shared_ptr<ChildProcess> child_;
};

}  // namespace quellora::testing
