#include "process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "process/child_environment.h"
#include "process/program_search.h"

namespace quellora {
namespace {

void place_stream(posix_spawn_file_actions_t& actions, int fd, int target) {
  if (fd == kNullStream)
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                     target == 0 ? O_RDONLY : O_WRONLY, 0);
  else if (fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, fd, target);
}

}  // namespace

Result<pid_t> spawn_process(const SpawnPlan& plan) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child starts with default dispositions and nothing blocked, whatever the host set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (plan.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  place_stream(actions, plan.stdin_fd, 0);
  place_stream(actions, plan.stdout_fd, 1);
  place_stream(actions, plan.stderr_fd, 2);
  if (plan.descriptor_3 >= 0) posix_spawn_file_actions_adddup2(&actions, plan.descriptor_3, 3);
  if (plan.working_dir != nullptr) posix_spawn_file_actions_addchdir_np(&actions, plan.working_dir);
  // Whatever this process has open (the single-instance lock, a random device, a launcher's
  // pipe) stays here, also in a child that outlives the host.
  posix_spawn_file_actions_addclosefrom_np(&actions, plan.descriptor_3 >= 0 ? 4 : 3);

  const ChildEnvironment env(plan.envp);
  // A name is resolved here rather than by posix_spawnp, which would also try the relative
  // PATH entries against the working folder.
  std::optional<std::string> found;
  if (plan.search_path && std::string_view(plan.program).find('/') == std::string_view::npos)
    found = find_program(plan.program);
  pid_t pid = -1;
  const int rc = plan.search_path && !found
                     ? ENOENT
                     : ::posix_spawn(&pid, found ? found->c_str() : plan.program, &actions, &attr,
                                     plan.argv, env.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{std::string("spawn: ") + std::generic_category().message(rc)};
  return pid;
}

}  // namespace quellora
