#include "relay/relay_supervisor.h"

#include <signal.h>

#include <vector>

#include "platform/app_handle.h"
#include "relay/relay_monitor.h"
#include "relay/relay_restart.h"
#include "runtime/owned_threads.h"

namespace quellora {

RelaySupervisor& RelaySupervisor::instance() {
  // Never destroyed: the host shuts it down explicitly, and a monitor still running past the
  // shutdown's time limit may reach it until the process ends.
  static RelaySupervisor* supervisor = new RelaySupervisor();
  return *supervisor;
}

bool RelaySupervisor::start_owned(const char* name, std::function<void(std::stop_token)> body) {
  join_done();
  std::lock_guard<std::mutex> lock(mutex_);
  if (shut_down_) return false;
  Owned& entry = owned_.emplace_back();
  // Started under the mutex, so the entry exists before the thread can mark it done.
  entry.thread = std::jthread([this, &entry, name, body = std::move(body)](std::stop_token stop) {
    name_this_thread(name);
    body(stop);
    std::lock_guard<std::mutex> done_lock(mutex_);
    entry.done = true;
    changed_.notify_all();
  });
  return true;
}

void RelaySupervisor::join_done() {
  std::vector<std::jthread> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = owned_.begin(); it != owned_.end();) {
      if (it->done && it->thread.get_id() != std::this_thread::get_id()) {
        done.push_back(std::move(it->thread));
        it = owned_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A thread marked done has only its return left.
  for (auto& t : done)
    if (t.joinable()) t.join();
}

void RelaySupervisor::start_restart_timer(AppHandle& app, std::shared_ptr<AppState> state,
                                          ScheduledRestart restart) {
  // On the blocking pool, which the host joins; the shutdown cuts the wait short.
  app.spawn_blocking([this, &app, state = std::move(state), restart] {
    if (!wait_unless_shut_down(restart_delay(restart.delay_seconds))) return;
    (void)launch(app, state, restart.generation);
  });
}

bool RelaySupervisor::wait_unless_shut_down(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, delay, [this] { return shut_down_; });
}

void RelaySupervisor::start_monitor(AppHandle& app, std::shared_ptr<AppState> state,
                                    std::uint64_t generation, std::uint32_t relay_pid,
                                    std::shared_ptr<ChildProcess> process, ConnectionTiming timing,
                                    std::chrono::steady_clock::time_point spawned_at) {
  auto body = [&app, state, generation, relay_pid, process, timing,
               spawned_at](std::stop_token) mutable {
    {
      RelayMonitor monitor(app, std::move(state), generation, relay_pid, spawned_at, timing);
      while (monitor.handle(process->next_event_view())) {
      }
    }
    process.reset();
  };
  // Only a host that is ending refuses: its Relay must not run on unwatched.
  if (!start_owned("relay-monitor", std::move(body))) (void)process->kill_group(SIGKILL);
}

bool RelaySupervisor::all_done() const {
  for (const Owned& o : owned_)
    if (!o.done) return false;
  return true;
}

bool RelaySupervisor::wait_idle(std::chrono::milliseconds timeout) {
  bool idle = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle = changed_.wait_for(lock, timeout, [this] { return all_done(); });
  }
  join_done();
  return idle;
}

bool RelaySupervisor::shutdown(std::chrono::steady_clock::time_point deadline) {
  bool idle = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    shut_down_ = true;
    changed_.notify_all();  // the restart delays end now
    idle = changed_.wait_until(lock, deadline, [this] { return all_done(); });
  }
  join_done();
  return idle;
}

}  // namespace quellora
