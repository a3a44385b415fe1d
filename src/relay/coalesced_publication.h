// Publication of the Relay status for a stream of changes that may come faster than the tray
// and the window can show them (a Relay writing state lines in a loop). A request never waits
// for the tray: while one publication runs, later requests fold into a single next one, which
// reads the record afresh, so the last state always reaches the tray and the window.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "core/coalesced_runs.h"

namespace quellora {

class AppState;
class StateSink;

class CoalescedPublication {
 public:
  CoalescedPublication() = default;
  // Waits for the publications requested so far and joins their thread.
  ~CoalescedPublication();
  CoalescedPublication(const CoalescedPublication&) = delete;
  CoalescedPublication& operator=(const CoalescedPublication&) = delete;

  // `with_tray` false sends only the `relay-status` event (a presence change); a pass that
  // folds both kinds refreshes the tray as well.
  void request(StateSink& app, std::shared_ptr<AppState> state, bool with_tray = true);

  // Waits until every requested publication has been made and joins the thread that made
  // them. The sink given to `request` must live until then.
  void wait_idle();

 private:
  void run(StateSink& app, const std::shared_ptr<AppState>& state);

  CoalescedRuns runs_;
  std::mutex mutex_;
  bool tray_wanted_ = false;  // guarded by mutex_
  // The thread of the last burst; joined by the next burst, wait_idle or the destructor.
  std::thread worker_;
  std::mutex join_mutex_;
};

}  // namespace quellora
