#include "core/state/bootstrap.h"

#include <mutex>

#include "core/json_writer.h"
#include "core/language.h"
#include "core/settings/relay_config_json.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/state/settings_folders.h"
#include "core/state/state_sink.h"
#include "core/task_hand_over.h"
#include "core/vault/secret_vault.h"

namespace quellora {
namespace {

// Logs the first failure and tries once more; the second outcome is not reported.
template <class Refresh>
void refresh_with_one_retry(AppState& state, Refresh refresh) {
  Status first = refresh();
  if (first.ok()) return;
  push_error_log(state, first.error_text());
  (void)refresh();
}

Bootstrap assemble(StateSink& app, AppState& state, RelayConfig config, SecretPresence secrets) {
  Bootstrap out;
  out.config = std::move(config);
  out.secrets = secrets;
  // The login item first, so that a failed query's log entry is inside this answer's snapshot.
  out.launch_at_login = launch_at_login_state(state, app.autostart_is_enabled());
  out.relay = relay_status_snapshot(state);
  out.version = app.version();
  out.platform = platform_descriptor();
  return out;
}

// The menus shown again in the language in force, for a reload that installed at `expected`;
// the caller holds the menu-refresh lock. A newer install shows the menus itself, so this
// one's failure is then no news.
void relabel_menus(StateSink& app, AppState& state, std::uint64_t expected) {
  const auto still_newest = [&] { return state.config_generation.load() == expected; };
  Status relabel = app.apply_ui_language(state, state.current_ui_language());
  if (!relabel.ok() && still_newest()) {
    push_error_log(state, relabel.error_text());
    if (still_newest()) (void)app.apply_ui_language(state, state.current_ui_language());
  }
}

// A reload's relabel for a task of the blocking pool. The first request starts the task; later
// ones made while it runs fold into one more pass, for the newest reload.
void hand_off_relabel(StateSink& app, TaskHandOver& tasks, std::shared_ptr<AppState> state,
                      std::uint64_t expected) {
  std::uint64_t newest = state->menu_relabel_generation.load();
  while (newest < expected &&
         !state->menu_relabel_generation.compare_exchange_weak(newest, expected)) {
  }
  if (!state->menu_relabels.request()) return;
  tasks.spawn_blocking([&app, state = std::move(state)] {
    state->menu_relabels.run([&] {
      auto menu = state->lock_menu_refresh();
      relabel_menus(app, *state, state->menu_relabel_generation.load());
    });
  });
}

// Reads the settings and the vault again and installs them unless another install happened
// since the reading began. An install relabels the menus in place, under the menu-refresh lock,
// or, when `relabel_later` is set, hands the relabel to it once the lock is let go.
Result<Bootstrap> reload(StateSink& app, AppState& state,
                         const std::function<void()>& before_install,
                         const std::function<void(std::uint64_t)>& relabel_later) {
  const std::uint64_t expected = state.next_config_generation();
  const auto still_newest = [&] { return state.config_generation.load() == expected; };

  // Reading happens outside every lock.
  Result<RelayConfig> loaded = load_config(app_settings_folders(app));
  if (!loaded.ok()) return loaded.error();
  RelayConfig config = std::move(loaded).value();
  if (Status opened = open_secret_vault(app.app_data_dir()); !opened.ok()) return opened.error();
  Result<SecretPresence> presence = secret_presence(config.device_id, config.browser_ids);
  const UiLanguage language = effective_ui_language(config.ui_language);

  if (before_install) before_install();

  bool installed = false;
  if (still_newest()) {
    auto menu = state.lock_menu_refresh();
    if (still_newest()) {
      state.replace_config(config);
      state.store_ui_language(language);
      if (presence.ok()) {
        state.set_paired(presence->device_token && presence->e2ee_key);
        state.set_recovery_required(false);
      }
      installed = true;
      // Every install shows the menus again, so a tray left stale by an earlier failure is
      // mended by the next reload.
      if (!relabel_later) relabel_menus(app, state, expected);
    }
  }
  if (installed && relabel_later) relabel_later(expected);

  if (!presence.ok()) return presence.error();
  return assemble(app, state, std::move(config), *presence);
}

}  // namespace

std::string bootstrap_json(const Bootstrap& b) {
  // Written straight into the text: the window asks for it often. Bad UTF-8 from outside is
  // replaced, never refused.
  JsonWriter out(1024 + 96 * b.relay.logs.size());
  out.begin_object();
  out.key("config");
  write_relay_config(out, b.config);
  out.key("secrets").begin_object();
  out.key("device_token").boolean(b.secrets.device_token);
  out.key("e2ee_key").boolean(b.secrets.e2ee_key);
  out.end_object();
  out.key("relay");
  write_relay_snapshot(out, b.relay);
  out.key("launch_at_login").boolean(b.launch_at_login);
  out.key("version").string(b.version);
  out.key("platform").begin_object();
  out.key("os").string(b.platform.os);
  out.key("arch").string(b.platform.arch);
  out.key("update_target").string(b.platform.update_target);
  out.key("os_version").string_or_null(b.platform.os_version);
  out.end_object();
  out.end_object();
  return out.take();
}

bool launch_at_login_state(AppState& state, const Result<bool>& query) {
  if (query.ok()) return *query;
  push_error_log(state, "quellora:autostart_failed");
  return false;
}

Bootstrap state_snapshot(StateSink& app, AppState& state, bool device_token_present,
                         bool content_key_present) {
  state.next_config_generation();
  {
    auto menu = state.lock_menu_refresh();
    state.set_paired(device_token_present && content_key_present);
    state.set_recovery_required(false);
    refresh_with_one_retry(state, [&] { return app.refresh_tray_from_state(state); });
  }
  return assemble(app, state, state.config_snapshot(),
                  SecretPresence{device_token_present, content_key_present});
}

Result<Bootstrap> reload_local_state(StateSink& app, AppState& state,
                                     const std::function<void()>& before_install) {
  return reload(app, state, before_install, {});
}

Result<Bootstrap> reload_local_state_relabelling_later(
    StateSink& app, TaskHandOver& tasks, const std::shared_ptr<AppState>& state,
    const std::function<void()>& before_install) {
  return reload(app, *state, before_install,
                [&](std::uint64_t expected) { hand_off_relabel(app, tasks, state, expected); });
}

}  // namespace quellora
