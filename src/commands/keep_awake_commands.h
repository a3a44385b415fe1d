// The bodies of the window's two keep-awake commands. Keep-awake lives in the shell, above the
// router, so the shell registers these bodies among the managed objects when it starts
// keep-awake, and the router finds them there.
#pragma once

#include "commands/command_bodies.h"

namespace quellora {

class KeepAwakeCommands {
 public:
  virtual ~KeepAwakeCommands() = default;

  virtual CommandResult get_status(ManagedStates& app) = 0;
  virtual CommandResult set_prevent_automatic_lock(AppHandle& app, bool enabled) = 0;
};

}  // namespace quellora
