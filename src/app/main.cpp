#include "app/run.h"
#include "platform/malloc_arenas.h"
#include "process/exit_signals.h"
#include "process/group_guard.h"

int main(int argc, char** argv) {
  // First, before any thread: an exit signal at any later instant asks for an orderly exit.
  quellora::catch_exit_signals();
  quellora::start_guard_forker();
  quellora::limit_malloc_arenas();
  return quellora::run(argc, argv);
}
