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

  if (still_newest()) {
    auto menu = state.lock_menu_refresh();
    if (still_newest()) {
      // The menus show the language and the paired state; when this install changes neither
      // and a reload's relabel in this language stands, relabelling would change nothing.
      const bool paired =
          presence.ok() ? presence->device_token && presence->e2ee_key : state.is_paired();
      const bool labels_stand =
          state.menus_relabelled_in == language && state.current_ui_language() == language &&
          state.is_paired() == paired && (!presence.ok() || !state.is_recovery_required());
      state.replace_config(config);
      state.store_ui_language(language);
      if (presence.ok()) {
        state.set_paired(paired);
        state.set_recovery_required(false);
      }
      if (!labels_stand) {
        state.menus_relabelled_in.reset();
        Status relabel = app.apply_ui_language(state, language);
        // A newer install relabels the menus itself; this one's failure is then no news.
        if (!relabel.ok() && still_newest()) {
          push_error_log(state, relabel.error_text());
          if (still_newest()) relabel = app.apply_ui_language(state, language);
        }
        if (relabel.ok()) state.menus_relabelled_in = language;
      }
    }
  }

  if (!presence.ok()) return presence.error();
  return assemble(app, state, std::move(config), *presence);
}

}  // namespace quellora
