/*
 * Tests the settings first, then the vault; with both readable, one missing credential means
 * unpaired but no recovery.
 */
#include "core/state/startup_flags.h"

namespace quellora {

StartupStateFlags startup_state_flags(const StartupReading& reading) {
  if (!reading.settings_read) return {true, false};
  if (!reading.vault_opened || !reading.credentials) return {true, reading.clients_listed};
  return {false, reading.credentials->device_token && reading.credentials->e2ee_key};
}

}  // namespace quellora
