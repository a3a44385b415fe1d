/*
 * Registers a prepared client pairing through a one-shot Relay action, and withdraws one through
 * another. A start compares the request with the current settings, checks its pairing texts, reads
 * the device token from the vault, runs the action and answers the expiry found in its output.
 * Markers written along the way name the step that failed, while most failures reach the caller as
 * one shared error code.
 */
#include "account/browser_pairing_start.h"

#include "account/one_shot_answer.h"
#include "account/pairing_markers.h"
#include "account/relay_one_shot.h"
#include "core/identifiers.h"
#include "core/state/app_state.h"
#include "core/time_text.h"
#include "core/vault/device_credentials.h"

namespace quellora {
namespace {

// 87 base64url characters: an unpadded 65-byte P-256 point.
bool is_initiator_share(std::string_view text) {
  // 65 bytes are 520 bits, which at 6 bits a character need 87 characters; a padded text would
  // have 88 and is refused. Only length and alphabet are checked, not whether the bytes form a
  // point on the curve.
  if (text.size() != 87) return false;
  for (char c : text) {
    const bool url_safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!url_safe) return false;
  }
  return true;
}

Error start_failed(std::string_view marker) {
  write_pairing_marker(marker);
  return error_code("pairing_failed");
}

}  // namespace

std::optional<std::string> read_pairing_expiry(std::string_view output) {
  const std::optional<nlohmann::json> expiry = read_one_member_answer(output, "expires_at");
  // A member of another type, such as a number, counts as no expiry, because `get<std::string>()`
  // would throw on it.
  if (!expiry || !expiry->is_string()) return std::nullopt;
  return expiry->get<std::string>();
}

bool is_pairing_expiry(std::string_view text) {
  std::string normalized(text);
  // A date written YYYY-MM-DD fills offsets 0 to 9, so offset 10 is the separator. The size check
  // keeps shorter texts from being indexed past their end, and only the local copy is changed.
  if (normalized.size() > 10 && normalized[10] == ' ') normalized[10] = 'T';
  return parse_rfc3339_seconds(normalized).has_value();
}

Result<std::string> start_browser_pairing(const HostFolders& app,
                                          const std::shared_ptr<AppState>& state,
                                          const StartBrowserPairingInput& input) {
  // A request prepared for another server or device is refused before the first marker is written.
  if (state->config_snapshot().server_url != input.server_url ||
      state->config_snapshot().device_id != input.expected_device_id) {
    return error_code("pairing_failed");
  }
  write_pairing_marker("command_entered");
  if (!is_pairing_id(input.pairing_id)) return start_failed("command_pairing_id_invalid");
  if (input.protocol != kPairingProtocol) return start_failed("command_protocol_invalid");
  if (!is_initiator_share(input.initiator_share)) return start_failed("command_share_invalid");
  write_pairing_marker("command_input_valid");
  write_pairing_marker("start_entered");

  const RelayConfig config = state->config_snapshot();
  Result<std::string> token = read_device_token(config.device_id);
  if (!token) {
    write_pairing_marker("start_vault_failed");
    return token.error();
  }
  write_pairing_marker("start_vault_ready");
  const OneShotRun run =
      run_one_shot_action(app, "start-browser-pairing",
                          {{"RELAY_SERVER_URL", config.server_url},
                           {"RELAY_DEVICE_TOKEN", *token},
                           {"RELAY_PAIRING_ID", input.pairing_id},
                           {"RELAY_PAIRING_PROTOCOL", input.protocol},
                           {"RELAY_PAIRING_INITIATOR_SHARE", input.initiator_share}});
  // Past this switch the run has succeeded, so its output can be read as an answer.
  switch (run.end) {
    case OneShotEnd::not_built:
      return start_failed("start_sidecar_missing");
    case OneShotEnd::not_started:
      return start_failed("start_sidecar_launch_failed");
    case OneShotEnd::failed:
      return start_failed("start_sidecar_exit_failed");
    case OneShotEnd::succeeded:
      break;
  }
  write_pairing_marker("start_sidecar_succeeded");
  std::optional<std::string> expiry = read_pairing_expiry(run.output);
  if (!expiry) return start_failed("start_response_invalid");
  if (!is_pairing_expiry(*expiry)) return start_failed("start_expiry_invalid");
  write_pairing_marker("start_completed");
  return std::move(*expiry);
}

Status cancel_browser_pairing(const HostFolders& app, const std::shared_ptr<AppState>& state,
                              const std::string& pairing_id, const std::string& server_url) {
  if (state->config_snapshot().server_url != server_url) return {};
  if (!is_pairing_id(pairing_id)) return error_code("browser_access_failed");
  const RelayConfig config = state->config_snapshot();
  const Result<OneShotRun> run =
      run_device_action(app, config, "cancel-browser-pairing", {{"RELAY_PAIRING_ID", pairing_id}});
  // An action that could not be run keeps its own error; one that ran and ended badly gets the
  // general code below.
  if (!run) return run.error();
  if (run->end != OneShotEnd::succeeded) return error_code("browser_access_failed");
  return {};
}

}  // namespace quellora
