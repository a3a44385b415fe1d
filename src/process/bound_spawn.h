// Starting a child that must never outlive this process. A child that leads its own process
// group is ended by the group's guard (process/group_guard.h). Any other child asks the kernel
// for a kill when its parent goes away (PR_SET_PDEATHSIG), which posix_spawn cannot do between
// fork and exec, so it is forked here with only async-signal-safe calls in the child. The kernel
// ties that request to the thread that forked, not to the process, so every such fork runs on
// one spawner thread that lives until the host ends.
#pragma once

#include <sys/types.h>

#include "core/result.h"

namespace quellora {

struct BoundSpawnPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;  // null: stay in this process's folder
  int stdin_fd = -1;                  // each becomes the child's 0, 1, 2; all are above 2
  int stdout_fd = -1;
  int stderr_fd = -1;  // -1: the child's standard error goes to /dev/null
  bool inherit_stderr = false;
  // The child leads a process group of its own, and a guard process joins that group: when the
  // guard's pipe closes (its descriptor is closed, or this process ends however it ends, kill -9
  // included) the guard kills the whole group, itself with it; the child then needs no death
  // signal. Being in the group, the guard also keeps the group's id from being reused while it
  // could still be signalled.
  bool own_process_group = false;
};

// Starts the child (a forked one on the spawner thread) and answers the child's pid once the exec
// succeeded, or the reason it failed (the child is then reaped). The child starts with default
// signal dispositions, nothing blocked and no descriptor above 2. With `own_process_group`,
// `group_guard` receives the write end of the guard's pipe (close-on-exec): closing it ends
// the group.
Result<pid_t> spawn_bound_to_host(const BoundSpawnPlan& plan, int* group_guard = nullptr);

// Ends the spawner thread once the host is done with children; every child it forked then gets
// its death signal (a group leader's group ends when its guard's pipe closes). Later spawns
// fail.
void stop_bound_spawner();

}  // namespace quellora
