#include "shell/setup_app.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "agents/availability_refresh.h"
#include "agents/search_path.h"
#include "core/language.h"
#include "core/main_thread.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/state/startup_flags.h"
#include "core/state_registry.h"
#include "core/vault/device_credentials.h"
#include "core/vault/secret_vault.h"
#include "diagnostics/performance_sampler.h"
#include "platform/app_handle.h"
#include "platform/linux/system_power_registry.h"
#include "relay/ensure_relay.h"
#include "relay/lifecycle_log.h"
#include "relay/relay_launch.h"
#include "runtime/owned_threads.h"
#include "runtime/runtime.h"
#include "shell/app_threads.h"
#include "shell/keep_awake/keep_awake_stage.h"
#include "shell/tray/tray_menu_handles.h"
#include "shell/tray/tray_refresh.h"
#include "shell/tray/tray_window_startup.h"

namespace quellora {
namespace {

// What the settings, the vault and the credential check allow at this start.
struct StartupFlags {
  std::optional<std::string> credential_error;
  StartupStateFlags state;
  bool start_relay = false;
};

StartupFlags credential_flags(bool settings_failed, const Status& vault_opened,
                              const RelayConfig& config) {
  StartupFlags flags;
  StartupReading reading;
  reading.settings_read = !settings_failed;
  reading.vault_opened = vault_opened.ok();
  reading.clients_listed = !config.browser_ids.empty();
  // Fresh settings name no device worth checking; a vault error adds nothing then.
  if (!settings_failed && !vault_opened) flags.credential_error = vault_opened.error_text();
  if (!settings_failed && vault_opened) {
    Result<SecretPresence> presence = secret_presence(config.device_id, config.browser_ids);
    if (presence) {
      reading.credentials = *presence;
    } else {
      flags.credential_error = presence.error_text();
    }
  }
  flags.state = startup_state_flags(reading);
  flags.start_relay = reading.credentials && flags.state.paired;
  return flags;
}

// The settings file is UTF-8 text, so with such a folder no settings can be stored at all.
// Said once, in words, on the standard error: the log buffer carries only codes.
void report_unsavable_settings(const SettingsFolders& folders) {
  auto folder = folder_unfit_for_settings(folders);
  if (!folder) return;
  std::fprintf(stderr,
               "Quellora: the path of the %.*s is not valid UTF-8, so the settings cannot be "
               "saved; they are kept in memory only, with a new device id at every start\n",
               static_cast<int>(folder->size()), folder->data());
  std::fflush(stderr);
}

}  // namespace

Status setup_app(AppHandle& app, bool background, SetupOptions options) {
  assert_main_thread();
  StateRegistry* registry = app.states();
  if (registry == nullptr) return error_code("startup_failed");

  record_lifecycle_event(app, "desktop_started", 0);

  SettingsFolders folders = system_settings_folders();
  const auto app_data = app.app_data_dir();
  folders.app_data = app_data ? std::optional(*app_data) : std::nullopt;
  std::optional<std::string> settings_error;
  // A first start saves here, on the main thread: another host's save lock is waited for only
  // briefly, and when it stays taken the host starts with fresh settings in memory.
  Result<RelayConfig> loaded = load_config(folders, kStartupSettingsLockPatience);
  if (!loaded) {
    settings_error = loaded.error_text();
    report_unsavable_settings(folders);
    // In memory only: the file on disk stays as it is for the user to recover.
    loaded = default_relay_config(folders);
    if (!loaded) return error_code("startup_failed");
  }
  RelayConfig config = std::move(loaded).value();
  auto leaving = [&options](std::string_view step) {
    return options.leave_at && options.leave_at(step);
  };
  if (leaving("settings")) return {};

  const Status vault_opened = open_secret_vault(app.app_data_dir());
  const StartupFlags flags = credential_flags(settings_error.has_value(), vault_opened, config);
  if (leaving("credentials")) return {};
  const UiLanguage language = effective_ui_language(config.ui_language);

  auto state = std::make_shared<AppState>(std::move(config), language);
  state->set_paired(flags.state.paired);
  state->set_recovery_required(flags.state.recovery_required);
  if (settings_error) push_log(*state, LogLevel::error, *settings_error);
  if (flags.credential_error) push_log(*state, LogLevel::error, *flags.credential_error);

  // The Relay finds the agents where the host found them, from its very first start.
  set_agent_search_dirs_provider([] { return agents::agent_search_dirs(); });

  // From here on every command, menu handler and run event finds the state.
  registry->manage(state);
  // The owner of the long-lived threads and the Relay's start below; the host stops and joins
  // them when it ends, and an application that goes waits for them.
  const std::shared_ptr<OwnedThreads> owned = app_threads(app);

  KeepAwakeStageOptions keep_awake;
  keep_awake.registry =
      options.power_registry ? std::move(options.power_registry) : make_system_power_registry();
  keep_awake.start_thread = std::move(options.start_keep_awake_thread);
  (void)start_keep_awake(app, folders, std::move(keep_awake));

  if (options.start_performance_sampler) options.start_performance_sampler(app, state);

  TrayWindowStageOptions tray_options;
  tray_options.background = background;
  tray_options.check_agents = [state] {
    (void)agents::refresh_agent_availability(*state, [&state] {
      if (auto handles = tray_menu_handles(*state))
        (void)update_agent_items(*state, handles->agents);
    });
  };
  tray_options.start_thread = std::move(options.start_tray_refresh_thread);
  start_tray_and_window(app, state, std::move(tray_options));

  if (flags.start_relay && owned) {
    owned->spawn(task_workers(), [&app, state] { auto_start_relay(app, state); });
  }
  return {};
}

void start_performance_sampler(AppHandle& app, const std::shared_ptr<AppState>& state) {
  StateRegistry* registry = app.states();
  // One per process; the host stops it after the Relay monitors have ended.
  if (registry == nullptr || registry->try_get<PerformanceSampler>()) return;
  std::shared_ptr<PerformanceSampler> sampler = PerformanceSampler::start(app, state);
  if (sampler) (void)registry->manage(std::move(sampler));
}

void auto_start_relay(AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (!state->is_paired()) return;
  // A failed start shows through what the Relay supervision reports itself; a refusal (a
  // quit or a settings operation under way) leaves no trace.
  (void)ensure_relay_running(app, state, false);
}

}  // namespace quellora
