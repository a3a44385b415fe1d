// The end of the host after its event loop: the long-lived threads are stopped and joined in
// an order where none waits for one already gone, so the process can end through its normal
// return.
#pragma once

#include <chrono>

namespace quellora {

class AppHandle;

// How long the joins may take together; past it the process ends at once.
inline constexpr std::chrono::seconds kShutdownTimeLimit{10};

// Joins the Relay supervisor's threads (the Relay has been stopped before), the owned threads
// and tasks of the tray refresh, keep-awake and the Relay's start, the performance sampler,
// both task pools and the spawner. Answers false when something still ran at `deadline`.
bool join_host_threads(AppHandle& app, std::chrono::steady_clock::time_point deadline);

// In test mode with TAMBRIX_TEST_THREADS_AT_EXIT set: writes the names of the threads still in
// the process to that file, one per line, as the last step before the normal return.
void report_threads_at_exit();

}  // namespace quellora
