/*
 * Starts a child with its standard streams on pipes and turns what it writes and how it ends into
 * one ordered run of events. ChildProcess::spawn takes the host-bound or the plain route, and both
 * end in the same pidfd and object. wait_event is the loop behind the public readers: lines
 * already buffered go out first, then a stored exit, and failing both it polls the pipes and the
 * pidfd, so that read_stream and reap refill that state. The reading state has no lock and belongs
 * to one thread, while standard input has a mutex of its own.
 */
#include "process/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "process/bound_spawn.h"
#include "process/spawn.h"

namespace quellora {
namespace {

int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

Error sys_error(const char* what, int err) {
  return Error{std::string(what) + ": " + std::generic_category().message(err)};
}

// Resets the descriptor to -1, so closing twice does nothing and cannot hit a number that was
// reused meanwhile.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe end at 0, 1 or 2 (the host was started with one of them closed) would be overwritten
// by the child's own standard streams; move it above them, still close-on-exec.
bool lift_above_stdio(int& fd) {
  if (fd < 0 || fd > 2) return true;
  // With standard input closed, pipe2 may give 0 and 3; the 0 is then duplicated to the first free
  // number from 3 up, here 4. On failure the caller is left with -1, never with a closed number.
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  fd = high;
  return fd >= 0;
}

bool make_pipe(int (&fds)[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  return lift_above_stdio(fds[0]) && lift_above_stdio(fds[1]);
}

// The flag belongs to this end of the pipe, so the child's own end stays blocking as programs
// expect.
void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Closes every descriptor in the list when the spawn fails half-way.
struct FdSet {
  std::vector<int*> fds;
  bool keep = false;
  ~FdSet() {
    if (!keep)
      for (int* fd : fds) close_fd(*fd);
  }
};

}  // namespace

// The disposition holds for the whole process; a write to a pipe without a reader then fails with
// EPIPE, which write_stdin reports as an error.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options) {
  ignore_sigpipe();
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // Runs on success too: by then the parent's ends are set to -1, so just the child's ends are
  // closed here. Were the host to keep its copy of a write end, the pipe would never report end of
  // file.
  FdSet guard{{&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}};
  const bool err_piped = !options.discard_stderr && !options.inherit_stderr;
  if (!make_pipe(in_pipe) || !make_pipe(out_pipe) || (err_piped && !make_pipe(err_pipe)))
    return sys_error("pipe", errno);

  // All strings are in place before any pointer is taken, since a growing vector may move them and
  // leave the pointers dangling.
  std::vector<std::string> argv_store;
  argv_store.push_back(options.program.string());
  argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = options.env;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int group_guard = -1;
  if (options.end_with_host) {
    const std::string dir = options.working_dir ? options.working_dir->string() : std::string();
    BoundSpawnPlan plan;
    plan.program = argv_store[0].c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.working_dir = options.working_dir ? dir.c_str() : nullptr;
    plan.stdin_fd = in_pipe[0];
    plan.stdout_fd = out_pipe[1];
    plan.stderr_fd = err_piped ? err_pipe[1] : -1;
    plan.inherit_stderr = options.inherit_stderr;
    plan.own_process_group = options.own_process_group;
    auto spawned = spawn_bound_to_host(plan, &group_guard);
    if (!spawned) return spawned.error();
    pid = *spawned;
  } else {
    SpawnPlan plan;
    plan.program = argv_store[0].c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.working_dir = options.working_dir ? options.working_dir->c_str() : nullptr;
    plan.stdin_fd = in_pipe[0];
    plan.stdout_fd = out_pipe[1];
    // Discarding wins here when both options are set.
    plan.stderr_fd = err_piped                ? err_pipe[1]
                     : options.discard_stderr ? kNullStream
                                              : kInheritStream;
    plan.new_process_group = options.own_process_group;
    auto spawned = spawn_process(plan);
    if (!spawned) return spawned.error();
    pid = *spawned;
  }

  // Nobody else reaps our children, so the pid cannot be reused before the pidfd exists.
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    // Saved first, because the calls that follow may overwrite errno.
    const int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    close_fd(group_guard);
    return sys_error("pidfd_open", err);
  }

  // The constructor is private, which rules out std::make_shared. From here on the destructor ends
  // the child.
  std::shared_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->pidfd_ = pidfd;
  child->own_group_ = options.own_process_group;
  child->max_line_ = options.max_line;
  child->group_guard_fd_ = group_guard;
  child->stdin_fd_ = in_pipe[1];
  child->out_fd_[0] = out_pipe[0];
  child->out_fd_[1] = err_pipe[0];
  in_pipe[1] = out_pipe[0] = err_pipe[0] = -1;  // now owned by the child object
  // A stream without a pipe counts as ended from the start, so wait_event neither polls nor reads
  // its -1 descriptor.
  if (!err_piped) child->eof_[1] = true;
  set_nonblocking(child->stdin_fd_);
  set_nonblocking(child->out_fd_[0]);
  if (err_piped) set_nonblocking(child->out_fd_[1]);
  return child;
}

// An exited child that was not yet reaped also takes this path: the signal changes nothing and the
// wait collects it. After reap has run there is nothing left to wait for.
ChildProcess::~ChildProcess() {
  if (!reaped_ && pidfd_ >= 0) {
    // Never leave a process behind: whoever drops the last handle ends and reaps it.
    ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), pidfd_, &info, WEXITED) != 0 &&
           errno == EINTR) {
    }
  }
  close_fd(stdin_fd_);
  close_fd(out_fd_[0]);
  close_fd(out_fd_[1]);
  close_fd(pidfd_);
  close_fd(group_guard_fd_);  // the guard ends whatever is left of the group
}

// The deadline covers the whole write and does not restart with progress. On a timeout or error,
// part of the bytes may already have reached the pipe. The mutex is held throughout, so
// close_stdin waits until the write ends and cannot close the descriptor under it.
Status ChildProcess::write_stdin(std::string_view bytes, std::chrono::milliseconds deadline) {
  std::lock_guard<std::mutex> lock(stdin_mutex_);
  if (stdin_fd_ < 0) return Error{"stdin closed"};
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!bytes.empty()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // What falls through to the wait below is a full pipe (EAGAIN): poll sleeps until there is
    // room or the time is up, and the write is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return sys_error("write", errno);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error{"write: timed out"};
    pollfd p{stdin_fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return {};
}

void ChildProcess::close_stdin() {
  std::lock_guard<std::mutex> lock(stdin_mutex_);
  close_fd(stdin_fd_);
}

Status ChildProcess::send_signal(int signal) {
  if (::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) != 0)
    return sys_error("pidfd_send_signal", errno);
  return {};
}

Status ChildProcess::kill_group(int signal) {
  if (!own_group_) return Error{"the child has no process group of its own"};
  // The child leads its group, so its pid is also the group's id, and the minus sign addresses the
  // group.
  if (::kill(-pid_, signal) != 0) return sys_error("kill", errno);
  return {};
}

// A pidfd turns readable when the process exits, and polling it does not reap, so the status stays
// there for reap.
bool ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd p{pidfd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // Never below 0, because poll takes a negative timeout as waiting for ever. A timeout of 0
    // thus still gets one look.
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool ChildProcess::reap(OutputEvent& out) {
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), pidfd_, &info, WEXITED | WNOHANG) != 0) {
    if (errno == EINTR) return false;
    // Cannot happen for our own child; report an end without a status rather than spin.
    reaped_ = true;
    out = OutputEvent{OutputEvent::Kind::terminated, {}, std::nullopt, std::nullopt};
    return true;
  }
  // With WNOHANG, waitid also succeeds when the child still runs; si_pid then keeps the zero it
  // was given above.
  if (info.si_pid == 0) return false;  // not yet
  reaped_ = true;
  out = OutputEvent{OutputEvent::Kind::terminated, {}, std::nullopt, std::nullopt};
  if (info.si_code == CLD_EXITED)
    out.exit_code = info.si_status;
  else
    out.signal = info.si_status;
  return true;
}

// With max_line_ 4 and "abcdefgh\nxy\n" buffered, the first call gives "abcd" and leaves pos at 4,
// skipping. The second finds the line feed at 8, moves pos to 9 and gives "xy". A line of exactly
// max_line_ bytes is whole, so without its line feed it waits for more.
bool ChildProcess::pop_line(int stream, OutputEventView& out) {
  const std::string& buf = buf_[stream];
  std::size_t& pos = pos_[stream];
  // Lines are taken from a running offset; the consumed head is dropped once per read
  // (read_stream), not once per line, so a full buffer of short lines costs linear time.
  if (skipping_[stream]) {
    const auto nl = buf.find('\n', pos);
    if (nl == std::string::npos) {
      pos = buf.size();
      return false;
    }
    pos = nl + 1;
    skipping_[stream] = false;
  }
  const std::size_t left = buf.size() - pos;
  if (left == 0) return false;
  const auto kind = stream == 0 ? OutputEvent::Kind::stdout_line : OutputEvent::Kind::stderr_line;
  // A long line arrives over many reads: look for its end only in what came since the last look.
  const auto nl = buf.find('\n', std::max(pos, scanned_[stream]));
  std::size_t take = 0, skip = 0;
  if (nl != std::string::npos && nl - pos <= max_line_) {
    take = nl - pos;
    skip = 1;
  } else if (left > max_line_) {
    // Too long: its head is the line, the rest up to its line feed is dropped.
    take = max_line_;
    skipping_[stream] = true;
  } else if (eof_[stream] || reaped_) {
    // The last line may lack a line feed; nothing more will come, so it is given as it stands.
    take = left;
  } else {
    scanned_[stream] = buf.size();
    return false;
  }
  // A view: the buffer changes only when the next call reads again.
  out = OutputEventView(kind, std::string_view(buf).substr(pos, take));
  pos += take + skip;
  return true;
}

// One read, or every byte available when draining; answers false on a read error.
bool ChildProcess::read_stream(int stream, bool drain) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(out_fd_[stream], chunk, sizeof chunk);
    if (n > 0) {
      if (pos_[stream] > 0) {
        buf_[stream].erase(0, pos_[stream]);
        // scanned_ counts from the start of the buffer, so it moves with the erased head: pos 9
        // and scanned 12 become 0 and 3. One that lags behind pos becomes 0.
        scanned_[stream] -= std::min(scanned_[stream], pos_[stream]);
        pos_[stream] = 0;
      }
      buf_[stream].append(chunk, static_cast<std::size_t>(n));
      if (!drain) return true;
      continue;
    }
    if (n == 0) {
      eof_[stream] = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    // Marked as ended, or wait_event would poll the broken descriptor and fail again on every
    // round.
    eof_[stream] = true;
    return false;
  }
}

namespace {

OutputEvent owned(const OutputEventView& view) {
  return OutputEvent{view.kind, std::string(view.bytes), view.exit_code, view.signal};
}

}  // namespace

OutputEvent ChildProcess::next_event() {
  // Without a deadline wait_event always answers an event, so the dereference holds.
  return owned(*wait_event(std::nullopt));
}

std::optional<OutputEvent> ChildProcess::next_event_until(
    std::chrono::steady_clock::time_point deadline) {
  auto view = wait_event(deadline);
  if (!view) return std::nullopt;
  return owned(*view);
}

OutputEventView ChildProcess::next_event_view() {
  return *wait_event(std::nullopt);
}

std::optional<OutputEventView> ChildProcess::wait_event(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    if (finished_) return OutputEventView{};
    OutputEventView ev;
    // Reading waits until neither stream has a line to give. That keeps returned views valid and,
    // outside the final drain, a buffer within max_line_ plus one chunk. Lines of standard output
    // go before those of standard error when both are buffered.
    if (pop_line(0, ev) || pop_line(1, ev)) return ev;
    if (pending_exit_) {
      finished_ = true;
      // The view refers to the member, which outlives this call, unlike the local event reap
      // filled.
      return OutputEventView(*pending_exit_);
    }
    pollfd fds[3];
    int streams[3];
    nfds_t n = 0;
    for (int s = 0; s < 2; ++s)
      if (!eof_[s]) {
        fds[n] = {out_fd_[s], POLLIN, 0};
        streams[n++] = s;
      }
    if (!reaped_) {
      fds[n] = {pidfd_, POLLIN, 0};
      streams[n++] = -1;
    }
    if (n == 0) {
      finished_ = true;
      return OutputEventView{};
    }
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up: with 0.4 ms left, rounding down would give 0 and spin until the deadline. A
      // deadline already past still gets one look at the descriptors.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
    }
    const int ready = ::poll(fds, n, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error_text_ = sys_error("poll", errno).text;
      return OutputEventView(OutputEvent::Kind::error, error_text_);
    }
    if (ready == 0) {
      // The clock decides, since the timeout may have been clamped below the real time left.
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
      continue;
    }
    bool read_failed = false;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (streams[i] >= 0) {
        read_failed |= !read_stream(streams[i], false);
      } else {
        OutputEvent exit_event;
        if (reap(exit_event)) {
          // What the child wrote before it ended is already in the pipes; take it, but do not
          // wait for writers that outlive it.
          for (int s = 0; s < 2; ++s)
            if (!eof_[s]) read_failed |= !read_stream(s, true);
          pending_exit_ = exit_event;
        }
      }
    }
    // Reported ahead of lines just read and of a stored exit; both stay in place for the next
    // calls.
    if (read_failed) return OutputEventView(OutputEvent::Kind::error, "read failed");
  }
}

}  // namespace quellora
