// Publication of the Relay status for a stream of changes that may come faster than the tray
// and the window can show them (a Relay writing state lines in a loop). A request never waits
// for the tray: while one publication runs, later requests fold into a single next one, which
// reads the record afresh, so the last state always reaches the tray and the window.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quellora {

class AppHandle;
class AppState;

class CoalescedPublication : public std::enable_shared_from_this<CoalescedPublication> {
 public:
  // `with_tray` false sends only the `relay-status` event (a presence change); a pass that
  // folds both kinds refreshes the tray as well.
  void request(AppHandle& app, std::shared_ptr<AppState> state, bool with_tray = true);

  // Waits until every requested publication has been made. The application handle given to
  // `request` must live until then.
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool running_ = false;
  bool again_ = false;
  bool tray_wanted_ = false;
};

}  // namespace quellora
