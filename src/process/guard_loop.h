// What the guards of process groups run (see process/group_guard.h): the guard itself, and the
// forker that forks guards on request. Both run after a fork or in the small forker program,
// so they use async-signal-safe calls only.
#pragma once

#include <sys/types.h>

namespace quellora {

// The process name of the forker and of every guard; not taken for a second host in a
// listing.
inline constexpr char kGuardName[] = "quellora-guard";

// Joins `group` and waits for the end of `pipe_fd`, then kills the group. Started with every
// signal blocked, so a signal the program sends its own group does not end it.
[[noreturn]] void run_group_guard(pid_t group, int pipe_fd);

// Serves guard requests on `sock` (a group id with the guard's pipe end attached; each answered
// with 0 or the fork's errno) until it closes or `host`, its parent, ends.
[[noreturn]] void serve_guards(int sock, pid_t host);

}  // namespace quellora
