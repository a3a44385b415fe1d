// The bodies of the window's commands as the router calls them: the application handle (or
// the one role of it that a body uses) and the shared state come first where a body uses
// them, then the decoded arguments. Each answers the JSON text of its result ("null" for
// none) or its error text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/command_inputs.h"
#include "core/agent_kinds.h"
#include "core/relay_config.h"
#include "core/result.h"
#include "core/vault/device_credentials.h"

namespace quellora {

class AppHandle;
class AppState;
class DesktopServices;
class HostFolders;
class LoginItem;
class ManagedStates;
class StateSink;
class TaskHandOver;
class TrayRefresher;
class WindowControl;

using CommandResult = Result<std::string>;
using StatePtr = std::shared_ptr<AppState>;

// The last step of a main-thread command that waits for an outside program. The router runs
// it on the blocking pool and answers with its result, so the window never waits for it.
using CommandStep = std::function<CommandResult()>;
using DeferredCommandResult = Result<CommandStep>;

// Settings and interface state. The record's answer never waits for the menus' relabel.
CommandResult get_bootstrap_command(AppHandle& app, const StatePtr& state);
CommandResult save_settings_command(AppHandle& app, const StatePtr& state, RelayConfig config);
CommandResult validate_config_command(const RelayConfig& config);
CommandResult set_ui_language_command(StateSink& app, const StatePtr& state, std::string language);
CommandResult set_update_available_command(TrayRefresher& app, const StatePtr& state,
                                           bool available);
CommandResult set_launch_at_login_command(LoginItem& app, bool enabled);
CommandResult get_keep_awake_status_command(ManagedStates& app);
CommandResult set_prevent_automatic_lock_command(AppHandle& app, bool enabled);
CommandResult show_main_window_command(WindowControl& app);
// The page-opening commands check and build on the calling thread; only the opening waits.
DeferredCommandResult open_public_page_command(DesktopServices& app, const StatePtr& state,
                                               std::string destination, std::string language);
DeferredCommandResult open_relay_web_command(DesktopServices& app, const StatePtr& state);
DeferredCommandResult open_pairing_page_command(DesktopServices& app, const StatePtr& state,
                                                std::string pairing_id);
DeferredCommandResult open_desktop_login_page_command(DesktopServices& app, const StatePtr& state,
                                                      std::string request_id);
DeferredCommandResult open_file_access_settings_command(AppHandle& app);
CommandResult clear_secret_command(StateSink& app, const StatePtr& state, SecretKind kind);

// Relay and diagnostics.
CommandResult start_relay_command(AppHandle& app, const StatePtr& state);
CommandResult stop_relay_command(AppHandle& app, const StatePtr& state);
CommandResult get_relay_snapshot_command(const StatePtr& state);
CommandResult get_exit_diagnostic_report_command(AppHandle& app, const StatePtr& state);
CommandResult feedback_request_command(AppHandle& app, const StatePtr& state, std::string action,
                                       std::optional<std::string> submission);

// Account, pairing and service instances.
CommandResult logout_command(AppHandle& app, const StatePtr& state);
CommandResult probe_instance_command(AppHandle& app, const StatePtr& state, std::string server_url);
CommandResult switch_instance_command(AppHandle& app, const StatePtr& state, std::string server_url,
                                      std::string previous_server_url, bool confirmed);
CommandResult complete_pairing_command(AppHandle& app, const StatePtr& state,
                                       CompletePairingInput input);
CommandResult complete_desktop_login_command(AppHandle& app, const StatePtr& state,
                                             CompleteDesktopLoginInput input);
CommandResult abandon_desktop_login_command(const HostFolders& app, const StatePtr& state,
                                            std::string device_token, std::string server_url);
CommandResult start_browser_pairing_command(const HostFolders& app, const StatePtr& state,
                                            StartBrowserPairingInput input);
CommandResult cancel_browser_pairing_command(const HostFolders& app, const StatePtr& state,
                                             std::string pairing_id, std::string server_url);
CommandResult complete_browser_pairing_command(AppHandle& app, const StatePtr& state,
                                               CompleteBrowserPairingInput input);
CommandResult list_browser_authorizations_command(const HostFolders& app, const StatePtr& state);
CommandResult revoke_browser_authorization_command(AppHandle& app, const StatePtr& state,
                                                   std::string browser_id);

// Agents and the working folder.
CommandResult get_agent_availability_command(AppHandle& app, const StatePtr& state);
CommandResult install_agent_command(TaskHandOver& app, const StatePtr& state,
                                    AgentProvider provider);
CommandResult open_agent_login_command(DesktopServices& app, const RelayConfig& config,
                                       AgentProvider provider);
CommandResult select_workspace_command(DesktopServices& app, const StatePtr& state,
                                       std::string current, std::string language);
CommandResult request_workspace_access_command(AppHandle& app, const StatePtr& state);
CommandResult retry_file_access_command(AppHandle& app, const StatePtr& state);

}  // namespace quellora
