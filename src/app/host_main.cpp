// The host's entry, called by the `quellora` launcher once this library is loaded.
#include <atomic>

#include "app/run.h"
#include "platform/malloc_arenas.h"
#include "process/exit_signals.h"
#include "process/group_guard.h"

// `came_while_loading`: the exit signal the launcher caught while it loaded the host, 0 for
// none; the launcher's handler keeps recording into it until the host's own is in place.
extern "C" __attribute__((visibility("default"))) int quellora_host_main(
    int argc, char** argv, const std::atomic<int>* came_while_loading) {
  // First, before any thread: an exit signal at any later instant asks for an orderly exit.
  quellora::catch_exit_signals(came_while_loading);
  quellora::start_guard_forker();
  quellora::limit_malloc_arenas();
  return quellora::run(argc, argv);
}
