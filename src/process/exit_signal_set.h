// The signals that ask the host to end, and how a handler is put on them: shared by the
// launcher, which links nothing of the host and must run from its first instruction, and by
// the host's own start-up handling.
#pragma once

#include <signal.h>

namespace quellora {

inline constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Puts `handler` on every exit signal and unblocks them, should whoever started the process
// have blocked them (one already pending then reaches the handler at once).
inline void handle_exit_signals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kExitSignals) {
    ::sigaction(sig, &action, nullptr);
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace quellora
