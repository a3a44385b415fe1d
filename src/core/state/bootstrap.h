// The window's whole view of the host in one record, the two ways of producing it, and the
// reload that reads the settings and the vault again without overwriting a newer change.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/relay_config.h"
#include "core/result.h"
#include "core/state/platform_info.h"
#include "core/state/relay_snapshot.h"
#include "core/vault/device_credentials.h"

namespace quellora {

class StateSink;
class AppState;
class TaskHandOver;

struct Bootstrap {
  RelayConfig config;
  SecretPresence secrets;
  RelaySnapshot relay;
  bool launch_at_login = false;
  std::string version;
  PlatformInfo platform;
};

// One JSON object without white space: config, secrets, relay, launch_at_login, version,
// platform.
std::string bootstrap_json(const Bootstrap& bootstrap);

// The login-item answer; a failed query is logged as "quellora:autostart_failed" and reads false.
bool launch_at_login_state(AppState& state, const Result<bool>& query);

// For commands that just changed the credentials: installs paired = both flags and clears
// recovery-required, refreshes the tray, and answers the record with the given flags.
Bootstrap state_snapshot(StateSink& app, AppState& state, bool device_token_present,
                         bool content_key_present);

// Reads the settings file and the vault again and installs what it read, unless another
// install happened since it began; an install relabels the menus under the menu-refresh lock
// before the answer is built. `before_install` runs after the reading and before the
// installing; it exists so that tests can place a competing change exactly there.
Result<Bootstrap> reload_local_state(StateSink& app, AppState& state,
                                     const std::function<void()>& before_install = {});

// The same reload for a caller whose answer must not wait for the tray (the window asking for
// the record): an install hands the relabel to a task of the blocking pool of `tasks`, under
// the menu-refresh lock there. Relabels asked for while one runs fold into one more.
Result<Bootstrap> reload_local_state_relabelling_later(
    StateSink& app, TaskHandOver& tasks, const std::shared_ptr<AppState>& state,
    const std::function<void()>& before_install = {});

}  // namespace quellora
