// The recovery-required and paired flags the state starts with, from what could be read.
#pragma once

#include <optional>

#include "core/vault/device_credentials.h"

namespace quellora {

struct StartupReading {
  bool settings_read = false;  // false: the defaults are in use
  bool vault_opened = false;
  std::optional<SecretPresence> credentials;  // none when the check failed or was not made
  bool clients_listed = false;                // the loaded settings list at least one client
};

struct StartupStateFlags {
  bool recovery_required = false;
  bool paired = false;
  bool operator==(const StartupStateFlags&) const = default;
};

// Without readable settings nothing counts as paired, whatever the vault holds; with settings
// but no usable vault the settings' client list is the best evidence of pairing.
StartupStateFlags startup_state_flags(const StartupReading& reading);

}  // namespace quellora
