// The one posix_spawn set-up for every child the host starts: default signal dispositions and
// nothing blocked whatever the host set, no descriptor above 2 (or 3 when one is passed), a
// PATH and a library path of absolute folders only (process/child_environment.h), and each
// standard stream inherited, sent to /dev/null or placed on a given descriptor.
#pragma once

#include <sys/types.h>

#include "core/result.h"

namespace quellora {

// A standard stream of the child: one of these, or a descriptor of this process (above 2).
inline constexpr int kInheritStream = -1;
inline constexpr int kNullStream = -2;

struct SpawnPlan {
  // A path, or with search_path a name looked up in the absolute folders of PATH.
  const char* program = nullptr;
  char* const* argv = nullptr;  // null-terminated, argv[0] first
  char* const* envp = nullptr;  // null-terminated; null: this process's environment
  bool search_path = false;
  const char* working_dir = nullptr;  // null: stay in this process's folder
  int stdin_fd = kInheritStream;
  int stdout_fd = kInheritStream;
  int stderr_fd = kInheritStream;
  // The child leads a new process group, so it and whatever it starts can be ended together.
  bool new_process_group = false;
  // A descriptor of this process that the child gets as its descriptor 3, or -1.
  int descriptor_3 = -1;
};

// Answers the child's pid, or why it could not be started ("spawn: <reason>").
Result<pid_t> spawn_process(const SpawnPlan& plan);

}  // namespace quellora
