// A child process started with posix_spawn: explicit argv, environment and working folder,
// its three standard streams on pipes, and a pidfd. Signals and exit detection go through the
// pidfd, so a pid that was reaped and reused can never be signalled by mistake.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quellora {

// The usual bound of one output line (ChildProcess::kMaxLine).
inline constexpr std::size_t kMaxOutputLine = std::size_t{1} << 20;

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // after argv[0], which is the program path
  std::vector<std::string> env;   // "NAME=value", the child's whole environment
  std::optional<std::filesystem::path> working_dir;
  bool discard_stderr = false;  // send standard error to /dev/null instead of a pipe
  bool inherit_stderr = false;  // share the host's standard error
  // The child leads a process group of its own, so it and whatever it starts can be ended
  // together (kill_group).
  bool own_process_group = false;
  // The kernel kills the child when this process ends, however it ends; with
  // own_process_group its whole group is killed then, and when this object is destroyed.
  bool end_with_host = false;
  // Output lines longer than this are cut (ChildProcess::kMaxLine). A run whose whole answer
  // may come as one line raises it to that answer's bound.
  std::size_t max_line = kMaxOutputLine;
};

struct OutputEvent {
  enum class Kind { stdout_line, stderr_line, error, terminated, end };
  Kind kind = Kind::end;
  std::string bytes;  // one line without its line feed, or the error text
  std::optional<int> exit_code;
  std::optional<int> signal;
};

// An output event whose line is not copied out of the reader's buffer: it stays valid until
// the next call that reads events of the same child. An OutputEvent converts to one.
struct OutputEventView {
  OutputEvent::Kind kind = OutputEvent::Kind::end;
  std::string_view bytes;
  std::optional<int> exit_code;
  std::optional<int> signal;

  OutputEventView() = default;
  OutputEventView(OutputEvent::Kind k, std::string_view b, std::optional<int> code = {},
                  std::optional<int> sig = {})
      : kind(k), bytes(b), exit_code(code), signal(sig) {}
  // NOLINTNEXTLINE(google-explicit-constructor): an event can be handed on as it is.
  OutputEventView(const OutputEvent& event)
      : kind(event.kind), bytes(event.bytes), exit_code(event.exit_code), signal(event.signal) {}
};

class ChildProcess {
 public:
  // A line longer than this (or the spawn's own max_line) is cut there and the rest of it, up
  // to its line feed, is dropped, so a Relay that never ends a line cannot grow the host's
  // memory without bound, and the tail of a long line is never read as a line of its own.
  static constexpr std::size_t kMaxLine = kMaxOutputLine;

  static Result<std::shared_ptr<ChildProcess>> spawn(const SpawnOptions& options);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all bytes to standard input; fails when the child stops reading for `deadline` or
  // the pipe is closed. Never raises SIGPIPE.
  Status write_stdin(std::string_view bytes, std::chrono::milliseconds deadline);
  void close_stdin();

  // Sends a signal through the pidfd; fails once the process has exited.
  Status send_signal(int signal);
  // Sends a signal to the child's whole process group (own_process_group only). The group
  // lives on while any member does, so this reaches what the child started even after the
  // child itself has ended.
  Status kill_group(int signal);

  // Whether the process has exited (reaped or not); waits up to `timeout` for it.
  bool wait_exit(std::chrono::milliseconds timeout);
  bool has_exited() { return wait_exit(std::chrono::milliseconds(0)); }

  // The next output event, blocking. Lines of both streams come as they arrive; the exit is
  // seen through the pidfd even while a grandchild keeps the pipes open, and is delivered
  // after what the pipes already held. After `terminated` every call answers `end`.
  // Only one thread may read events.
  OutputEvent next_event();
  // The same, but gives up at `deadline` and then answers nothing; the child runs on.
  std::optional<OutputEvent> next_event_until(std::chrono::steady_clock::time_point deadline);
  // next_event without copying the line: for a reader that handles each line at once.
  OutputEventView next_event_view();

 private:
  ChildProcess() = default;
  bool reap(OutputEvent& out);
  bool pop_line(int stream, OutputEventView& out);
  bool read_stream(int stream, bool drain);
  std::optional<OutputEventView> wait_event(
      std::optional<std::chrono::steady_clock::time_point> deadline);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::mutex stdin_mutex_;
  int stdin_fd_ = -1;
  int out_fd_[2] = {-1, -1};  // standard output, standard error
  std::string buf_[2];
  std::size_t pos_[2] = {0, 0};      // start of the first line not yet taken from buf_
  std::size_t scanned_[2] = {0, 0};  // buf_ below this offset holds no line feed after pos_
  bool eof_[2] = {false, false};
  bool skipping_[2] = {false, false};  // dropping the rest of an over-long line
  std::size_t max_line_ = kMaxLine;
  bool own_group_ = false;
  int group_guard_fd_ = -1;  // bound children with a group: closing it kills the group
  bool reaped_ = false;
  bool finished_ = false;
  std::optional<OutputEvent> pending_exit_;
  std::string error_text_;  // what the last error event's view shows
};

// The host never dies from writing to a pipe whose reader is gone.
void ignore_sigpipe();

}  // namespace quellora
