#include "relay/relay_supervisor.h"

#include <signal.h>

#include <vector>

#include "core/scope_exit.h"
#include "core/state/managed_states.h"
#include "core/state_registry.h"
#include "platform/app_handle.h"
#include "relay/relay_monitor.h"
#include "relay/relay_restart.h"
#include "runtime/owned_threads.h"

namespace quellora {

RelaySupervisor::RelaySupervisor() = default;

RelaySupervisor::~RelaySupervisor() {
  close_gate();
  {
    std::unique_lock<std::mutex> lock(gate_->mutex);
    gate_->changed.wait(lock, [this] { return gate_->launching == 0; });
  }
  std::vector<std::shared_ptr<ChildProcess>> watched;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Owned& o : owned_)
      if (!o.done)
        if (auto process = o.process.lock()) watched.push_back(std::move(process));
  }
  // Only an application dropped with its Relay still running gets here with a run to end: the
  // host stops its Relay and joins the monitors before it goes.
  for (auto& process : watched) {
    (void)process->kill_group(SIGKILL);
    (void)process->send_signal(SIGKILL);
  }
  watched.clear();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return all_done(); });
  }
  join_done();
}

std::shared_ptr<RelaySupervisor> RelaySupervisor::of(ManagedStates& app) {
  StateRegistry* states = app.states();
  return states != nullptr ? states->get_or_make<RelaySupervisor>() : nullptr;
}

void RelaySupervisor::close_gate() {
  std::lock_guard<std::mutex> lock(gate_->mutex);
  gate_->shut_down = true;
  gate_->changed.notify_all();  // the restart delays end now
}

bool RelaySupervisor::gate_closed() const {
  std::lock_guard<std::mutex> lock(gate_->mutex);
  return gate_->shut_down;
}

bool RelaySupervisor::start_owned(const char* name, std::weak_ptr<ChildProcess> process,
                                  std::function<void(std::stop_token)> body) {
  join_done();
  std::lock_guard<std::mutex> lock(mutex_);
  if (gate_closed()) return false;
  Owned& entry = owned_.emplace_back();
  entry.process = std::move(process);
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
  if (gate_closed()) return;
  // On the application's blocking pool, which it joins before it goes.
  app.spawn_blocking([this, gate = gate_, &app, state = std::move(state), restart] {
    {
      std::unique_lock<std::mutex> lock(gate->mutex);
      if (gate->changed.wait_for(lock, restart_delay(restart.delay_seconds),
                                 [&gate] { return gate->shut_down; }))
        return;
      ++gate->launching;
    }
    // Counted out however the launch ends, or the supervisor's end would wait for it forever.
    ScopeExit launched([&gate] {
      std::lock_guard<std::mutex> lock(gate->mutex);
      --gate->launching;
      gate->changed.notify_all();
    });
    (void)launch(app, state, restart.generation);
  });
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
  // Only a supervisor that is shut down refuses: its Relay must not run on unwatched.
  if (!start_owned("relay-monitor", process, std::move(body))) (void)process->kill_group(SIGKILL);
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
  close_gate();
  bool idle = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle = changed_.wait_until(lock, deadline, [this] { return all_done(); });
  }
  join_done();
  return idle;
}

}  // namespace quellora
