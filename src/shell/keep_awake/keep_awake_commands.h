// The window's two keep-awake commands as keep-awake carries them out; the keep-awake stage
// registers them for the router.
#pragma once

#include "commands/keep_awake_commands.h"

namespace quellora {

class ShellKeepAwakeCommands : public KeepAwakeCommands {
 public:
  CommandResult get_status(ManagedStates& app) override;
  CommandResult set_prevent_automatic_lock(AppHandle& app, bool enabled) override;
};

}  // namespace quellora
