/*
 * Carries one run from the starting phase to a recorded process. RelaySupervisor::launch checks
 * the settings and secrets, builds the command with its environment, spawns it and hands the
 * process to a monitor. The runtime mutex is held for single steps and not for the whole launch,
 * so the generation is compared again before the record is changed: a stop or a newer start in
 * between makes this launch give way. Failures of the current run are put in the record first,
 * then logged and published.
 */
#include "relay/relay_launch.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/agent_kinds.h"
#include "core/environment.h"
#include "core/identifiers.h"
#include "core/scope_exit.h"
#include "core/settings/settings_validation.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/time_text.h"
#include "core/unicode_text.h"
#include "core/vault/attachment_store.h"
#include "core/vault/device_credentials.h"
#include "core/vault/secret_vault.h"
#include "platform/app_handle.h"
#include "process/run_process.h"
#include "relay/browser_keys.h"
#include "relay/lifecycle_log.h"
#include "relay/publish_relay_state.h"
#include "relay/relay_child.h"
#include "relay/relay_command.h"
#include "relay/relay_monitor.h"
#include "relay/relay_path.h"
#include "relay/relay_supervisor.h"
#include "relay/utf8_lossy.h"

namespace quellora {
namespace {

// Guards the two hooks below. Their users copy the function under this mutex and call the copy
// after releasing it, so a hook may set hooks itself without a deadlock.
std::mutex g_hooks_mutex;
std::function<std::vector<std::string>()> g_search_dirs;
std::function<void(std::uint64_t)> g_before_spawn;

std::vector<std::string> agent_search_dirs() {
  std::function<std::vector<std::string>()> provider;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    provider = g_search_dirs;
  }
  return provider ? provider() : std::vector<std::string>{};
}

// The start of run `generation` failed by an exception: marked as a failed start while it is
// still current and has no process, logged and published if that can be done.
void fail_unwound_start(AppHandle& app, AppState& state, std::uint64_t generation) {
  bool marked = false;
  {
    std::lock_guard<std::mutex> lock(state.runtime_mutex);
    RelayRuntime& rt = state.runtime;
    // Another state is not this function's to change: a stop has moved the phase, a newer start
    // has raised the generation, or fail_start has already recorded the failure, which is then not
    // reported twice.
    if (rt.generation == generation && rt.phase == RelayPhase::starting && !rt.child && !rt.pid) {
      rt.phase = RelayPhase::error;
      rt.last_error = "quellora:relay_start_failed";
      marked = true;
    }
  }
  if (!marked) return;
  try {
    push_error_log(state, "quellora:relay_start_failed");
    publish_relay_state(app, state);
  } catch (...) {
    // The exception that ended the launch goes on to the task's runner either way.
  }
}

// Values that launch copies into the Relay's environment. A caller gets them only when every check
// has passed, so no field is left half filled.
struct PreflightOutput {
  std::string device_token;
  std::string browser_keys;
  std::filesystem::path attachment_path;
  std::string attachment_key;
};

// Checks the settings before the vault is opened and ends at the first failure with that check's
// own error, which launch shows as the run's last error.
Result<PreflightOutput> preflight(const HostFolders& app, const RelayConfig& config) {
  if (Status valid = validate_relay_config(config); !valid) return valid.error();

  if (config.browser_ids.empty()) return error_code("browser_pairing_required");
  // Insert answers false for an id already in the set, so a client listed twice is refused just
  // like a malformed id.
  std::set<std::string> seen;
  for (const auto& id : config.browser_ids)
    if (!is_lower_case_browser_id(id) || !seen.insert(id).second)
      return error_code("browser_pairing_required");

  auto vault = secret_vault();
  if (!vault) return vault.error();
  std::vector<BrowserKeyEntry> keys;
  std::set<std::string> key_texts;
  for (const auto& id : config.browser_ids) {
    auto key = read_vault_entry(**vault, browser_content_key_name(config.device_id, id));
    if (!key) return key.error();
    // No two clients may have the same content key. The set gets a copy of the text because the
    // key itself is moved into the entry next.
    if (!key_texts.insert(*key).second) return error_code("browser_pairing_required");
    keys.push_back({id, std::move(*key)});
  }

  auto presence = secret_presence(**vault, config.device_id, config.browser_ids);
  if (!presence) return presence.error();
  // Tested before the token is read, so an absent credential is reported as missing credentials
  // and not with the read's own error.
  if (!presence->device_token || !presence->e2ee_key)
    return error_code("relay_credentials_missing");

  PreflightOutput out;
  auto token = read_device_token(**vault, config.device_id);
  if (!token) return token.error();
  out.device_token = std::move(*token);

  auto keys_json = browser_keys_json(keys);
  if (!keys_json) return keys_json.error();
  out.browser_keys = std::move(*keys_json);

  auto path = attachment_store_path(app.app_data_dir(), config.device_id);
  if (!path) return path.error();
  out.attachment_path = *path;
  auto key = attachment_store_key(**vault, config.device_id, path_exists(*path));
  if (!key) return key.error();
  out.attachment_key = std::move(*key);

  // Placed last so that running pgrep, which may take up to 10 s, is spent only on a start that
  // passed everything else. In test mode the machine's own processes have no say.
  if (!is_test_mode() && legacy_relay_running()) return error_code("relay_legacy_process");
  return out;
}

}  // namespace

void set_agent_search_dirs_provider(std::function<std::vector<std::string>()> provider) {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  g_search_dirs = std::move(provider);
}

void set_before_spawn_hook_for_testing(std::function<void(std::uint64_t)> hook) {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  g_before_spawn = std::move(hook);
}

// Takes the path of a file and creates the folder that is to hold it, not the file: "/a/b/state"
// creates "/a/b". A bare name such as "state" has no parent and is refused, and a folder that
// already exists passes.
Status ensure_relay_state_dir(std::string_view file_path) {
  const std::filesystem::path parent = std::filesystem::path(file_path).parent_path();
  if (parent.empty()) return error_code("relay_start_failed");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec || !std::filesystem::is_directory(parent, ec)) return error_code("relay_start_failed");
  return {};
}

// A pgrep that cannot run, passes its time limit or matches nothing counts as no such process, so
// trouble with the tool does not block a start.
bool legacy_relay_running() {
  SpawnOptions options;
  options.program = "/usr/bin/pgrep";
  options.args = {"-f", "/relay/cli.mjs relay"};
  options.env = current_environment();
  options.discard_stderr = true;
  // pgrep has no reason to hang, but a preflight must never wait on it forever.
  auto run = run_process(options, "", std::chrono::seconds(10));
  if (!run || !run->success()) return false;
  const std::string text = utf8_lossy(run->stdout_bytes);
  std::size_t start = 0;
  // For the last line find answers npos, which min turns into the text's length; start then passes
  // the end and the loop stops. "ab\ncd\n" gives "ab", "cd" and an empty line that is skipped.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line =
        trim_unicode_white_space(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == '+') line.remove_prefix(1);
    // Ten digits are enough for the largest number accepted, 4294967295, and keep stoull from
    // overflowing. 4294967296 has ten digits too and is turned down by the comparison below.
    if (line.empty() || line.size() > 10) continue;
    bool digits = true;
    for (char c : line) digits &= c >= '0' && c <= '9';
    if (digits && std::stoull(std::string(line)) <= 0xFFFFFFFFull) return true;
  }
  return false;
}

// Ends run `generation` as failed. The lifecycle line is written even for a run that is no longer
// current, but the record, the log and the window change only for the current one.
void RelaySupervisor::fail_start(AppHandle& app, AppState& state, std::uint64_t generation,
                                 std::string_view text) {
  record_lifecycle_event(app, "start_failed", generation);
  {
    std::lock_guard<std::mutex> lock(state.runtime_mutex);
    RelayRuntime& rt = state.runtime;
    if (rt.generation != generation) return;
    rt.phase = RelayPhase::error;
    rt.child.reset();
    rt.pid.reset();
    rt.last_error = std::string(text);
  }
  push_error_log(state, text);
  publish_relay_state(app, state);
}

// Expects the record to be in the starting phase under `generation` already. Success means that
// the process was spawned and recorded, not that the Relay has connected.
Result<RelaySnapshot> RelaySupervisor::launch(AppHandle& app,
                                              const std::shared_ptr<AppState>& state_ptr,
                                              std::uint64_t generation) {
  AppState& state = *state_ptr;
  {
    std::lock_guard<std::mutex> lock(state.runtime_mutex);
    if (state.runtime.generation != generation || state.runtime.phase != RelayPhase::starting)
      return error_code("relay_start_failed");
  }
  // A launch that an exception ends before its process is recorded fails as a start does, or
  // the run would stay starting with nothing to wait for and no start would be made again.
  ScopeExit unwound([&] { fail_unwound_start(app, state, generation); });
  record_lifecycle_event(app, "start_requested", generation);
  // Taken before the checks, so a duration measured from it covers the preflight as well as the
  // spawn.
  const auto requested_at = std::chrono::steady_clock::now();
  push_log_str(state, LogLevel::info, "quellora:relay_starting");
  publish_relay_state(app, state);

  // One copy serves the checks and the environment, so both see the same settings even if new ones
  // are saved meanwhile.
  const RelayConfig config = state.config_snapshot();
  auto checked = preflight(app, config);
  if (!checked) {
    const std::string& code = checked.error_text();
    bool marked = false;
    {
      std::lock_guard<std::mutex> lock(state.runtime_mutex);
      RelayRuntime& rt = state.runtime;
      // Preflight ran without the mutex, and the run may have been stopped or replaced since; this
      // keeps its error out of a record that now describes another run.
      if (!state.leaving() && rt.generation == generation && rt.phase == RelayPhase::starting &&
          !rt.child && !rt.pid) {
        rt.phase = RelayPhase::error;
        rt.last_error = code;
        marked = true;
      }
    }
    if (marked) {
      push_error_log(state, code);
      publish_relay_state(app, state);
    }
    record_lifecycle_event(app, "preflight_failed", generation);
    return Error{code};
  }
  const PreflightOutput& pre = *checked;
  const Error start_failed = error_code("relay_start_failed");

  if (!ensure_relay_state_dir(pre.attachment_path.string())) {
    fail_start(app, state, generation, start_failed.text);
    return start_failed;
  }
  // The command sets this variable to empty in any case; the event notes that an inherited value
  // was really replaced.
  if (auto own = environment_variable("PKG_EXECPATH"); own && !own->empty())
    record_lifecycle_event(app, "sidecar_environment_sanitized", generation);

  auto built = relay_sidecar_command(app);
  if (!built) {
    fail_start(app, state, generation, start_failed.text);
    return start_failed;
  }
  RelayCommand command = std::move(*built);
  command.args = {"relay"};
  command.working_dir = config.workspace;
  set_command_env(command, "RELAY_SERVER_URL",
                  std::string(trim_unicode_white_space(config.server_url)));
  set_command_env(command, "RELAY_DEVICE_ID", config.device_id);
  set_command_env(command, "RELAY_DEVICE_TOKEN", pre.device_token);
  // This string has to stay within kMaxEnvironmentString, the limit check_browser_keys_room tests
  // for a new client, or the process cannot be started.
  set_command_env(command, std::string(kBrowserKeysVariable), pre.browser_keys);
  set_command_env(command, "RELAY_ATTACHMENT_STORE_PATH", pre.attachment_path.string());
  set_command_env(command, "RELAY_ATTACHMENT_STORE_KEY", pre.attachment_key);
  set_command_env(command, "RELAY_ADAPTER", std::string(agent_adapter_name(config.adapter)));
  set_command_env(command, "RELAY_DESKTOP_VERSION", app.version());
  set_command_env(command, "RELAY_PERFORMANCE_DIAGNOSTICS", "1");
  set_command_env(command, "RELAY_DEFAULT_PROVIDER",
                  std::string(agent_provider_name(config.default_provider)));
  set_command_env(command, "RELAY_WORKSPACE", config.workspace);
  RelayPathInputs path_inputs;
  path_inputs.agent_bins = {config.codex_bin, config.kimi_bin, config.claude_bin};
  path_inputs.agent_search_dirs = agent_search_dirs();
  path_inputs.host_path = environment_variable("PATH");
  set_command_env(command, "PATH", compose_relay_path(path_inputs));
  // An empty path here, or an empty program path below, leaves the variable out of the command, so
  // a value inherited from the host still reaches the Relay.
  if (!config.state_path.empty()) {
    if (!ensure_relay_state_dir(config.state_path)) {
      fail_start(app, state, generation, start_failed.text);
      return start_failed;
    }
    set_command_env(command, "RELAY_STATE_PATH", config.state_path);
  }
  if (!config.codex_bin.empty()) set_command_env(command, "CODEX_BIN", config.codex_bin);
  if (!config.kimi_bin.empty()) set_command_env(command, "KIMI_BIN", config.kimi_bin);
  if (!config.claude_bin.empty()) set_command_env(command, "CLAUDE_BIN", config.claude_bin);
  // Started guarded: the Relay never outlives the host, and a forced stop ends whatever it
  // started with it.
  const SpawnOptions options = relay_spawn_options(command, current_environment());

  {
    // Called with no mutex held, so a test can stop or replace the run just before the check that
    // follows.
    std::function<void(std::uint64_t)> hook;
    {
      std::lock_guard<std::mutex> lock(g_hooks_mutex);
      hook = g_before_spawn;
    }
    if (hook) hook(generation);
  }

  std::shared_ptr<ChildProcess> process;
  std::uint32_t pid = 0;
  {
    std::unique_lock<std::mutex> lock(state.runtime_mutex);
    RelayRuntime& rt = state.runtime;
    // A stop or a newer start came first and owns the record now, so this launch leaves without
    // marking or logging a failure.
    if (rt.generation != generation || rt.phase != RelayPhase::starting) return start_failed;
    // Spawned under the mutex so a concurrent stop sees either the new process or a moved-on
    // generation.
    auto spawned = start_guarded(options);
    if (!spawned) {
      // The mutex is not recursive and fail_start locks it again, so it has to be released first.
      lock.unlock();
      fail_start(app, state, generation, start_failed.text);
      return start_failed;
    }
    process = std::move(*spawned);
    pid = static_cast<std::uint32_t>(process->pid());
    rt.file_access_limited = false;
    rt.pid = pid;
    // The record and the monitor share the process: this handle serves control lines and signals,
    // while the local pointer moves on to start_monitor.
    rt.child = std::make_shared<RelayChild>(process);
  }
  // The process is in the record now, so a later exception no longer counts as a failed start.
  unwound.release();
  push_log_str(state, LogLevel::info, "quellora:relay_started");
  publish_relay_state(app, state);
  record_lifecycle_event(app, "spawned", generation, pid);
  const auto spawned_at = std::chrono::steady_clock::now();

  start_monitor(app, state_ptr, generation, pid, std::move(process),
                ConnectionTiming{requested_at, std::nullopt, false}, spawned_at);
  // Nothing here sets the phase to connected; a caller that needs the connection waits for it with
  // wait_for_relay.
  return relay_status_snapshot(state);
}

}  // namespace quellora
