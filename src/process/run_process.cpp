#include "process/run_process.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <optional>
#include <thread>

extern char** environ;

namespace quellora {

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

Result<std::shared_ptr<ChildProcess>> start_guarded(SpawnOptions options) {
  options.own_process_group = true;
  options.end_with_host = true;
  return ChildProcess::spawn(options);
}

Result<RunOutput> run_process(const SpawnOptions& options, const std::string& stdin_bytes,
                              std::chrono::milliseconds limit, std::size_t max_stdout,
                              std::size_t keep_at_most) {
  // Every run is a tree of its own tied to the host: whatever the program starts ends with it
  // at the limit, when the run is over, and when the host ends.
  SpawnOptions bound = options;
  // A bounded answer may come as one line: the line bound must not cut it before its own.
  if (max_stdout != static_cast<std::size_t>(-1))
    bound.max_line = std::max(bound.max_line, max_stdout);
  auto spawned = start_guarded(std::move(bound));
  if (!spawned) return spawned.error();
  std::shared_ptr<ChildProcess> child = std::move(spawned).value();
  const auto deadline = std::chrono::steady_clock::now() + limit;

  // Standard input is written on its own thread so a child that prints a lot before it reads
  // cannot deadlock against us. Without input there is nothing to wait for: a thread per run
  // would only add wake-ups to callers that run a program periodically.
  std::thread writer;
  if (stdin_bytes.empty()) {
    child->close_stdin();
  } else {
    writer = std::thread([child, stdin_bytes, limit] {
      (void)child->write_stdin(stdin_bytes, limit);
      child->close_stdin();
    });
  }

  // Ends the run early. A child that leads its own process group may have started others (a
  // shell pipeline): they end with it, or they would live on past the limit.
  auto end_run = [&child] {
    (void)child->kill_group(SIGKILL);
    (void)child->send_signal(SIGKILL);
  };

  RunOutput out;
  auto keep = [keep_at_most](std::string& into, const std::string& line) {
    if (into.size() >= keep_at_most) return;
    into.append(line, 0, keep_at_most - into.size());
    if (into.size() < keep_at_most) into += '\n';
  };
  std::size_t stdout_seen = 0;
  for (;;) {
    // Past the limit the child is killed once; its end then comes through as usual. The clock
    // is read on every event too, so a child that keeps printing cannot outrun the limit.
    std::optional<OutputEvent> next;
    if (out.timed_out)
      next = child->next_event();
    else if (std::chrono::steady_clock::now() < deadline)
      next = child->next_event_until(deadline);
    if (!next) {
      out.timed_out = true;
      end_run();
      continue;
    }
    OutputEvent ev = std::move(*next);
    if (ev.kind == OutputEvent::Kind::stdout_line) {
      if (out.output_exceeded) continue;  // drain until the killed program is reaped
      keep(out.stdout_bytes, ev.bytes);
      stdout_seen += ev.bytes.size() + 1;
      if (stdout_seen > max_stdout) {
        out.output_exceeded = true;
        out.stdout_bytes.clear();
        end_run();
      }
    } else if (ev.kind == OutputEvent::Kind::stderr_line) {
      keep(out.stderr_bytes, ev.bytes);
    } else if (ev.kind == OutputEvent::Kind::terminated) {
      out.exit_code = ev.exit_code;
      out.signal = ev.signal;
      break;
    } else if (ev.kind == OutputEvent::Kind::end) {
      break;
    }
  }
  if (writer.joinable()) writer.join();
  return out;
}

}  // namespace quellora
