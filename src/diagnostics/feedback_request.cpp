/*
 * Answers the window's feedback request by running one Relay action and reading the JSON it
 * prints. feedback_request copies the settings once and branches on the action: relay_info turns
 * each failure into an empty optional, from which a fallback answer is built, while submit passes
 * failures on as errors. Both check the submission's size and the settings before they build a
 * command, so a request refused there never reaches the Relay.
 */
#include "diagnostics/feedback_request.h"

#include "core/host_folders.h"
#include "core/identifiers.h"
#include "core/json_answer.h"
#include "core/settings/settings_validation.h"
#include "core/state/app_state.h"
#include "core/vault/device_credentials.h"
#include "relay/relay_command.h"

namespace quellora {
namespace {

using json = nlohmann::json;

// Shared by both actions, which differ on the command line in nothing: the action's name and the
// server address travel in the environment.
Result<RelayCommand> feedback_command(const HostFolders& app, const RelayConfig& config,
                                      const std::string& action) {
  auto command = relay_sidecar_command(app);
  if (!command) return error_code("feedback_failed");
  command->args = {"feedback"};
  set_command_env(*command, "RELAY_SERVER_URL", config.server_url);
  set_command_env(*command, "RELAY_FEEDBACK_ACTION", action);
  return command;
}

// The Relay's "info" answer, or nothing for any failure.
std::optional<json> relay_info(const HostFolders& app, const RelayConfig& config,
                               const std::optional<std::string>& submission) {
  // The info action runs with empty input, so a submission passed along with it is only measured,
  // never sent.
  if (submission && submission->size() > kFeedbackSubmissionMaxBytes) return std::nullopt;
  if (!validate_relay_config(config)) return std::nullopt;
  auto command = feedback_command(app, config, "info");
  if (!command) return std::nullopt;
  auto run = run_relay_action(*command, "", kRelayActionTimeLimit, kFeedbackAnswerMaxBytes);
  if (!run || !run->success()) return std::nullopt;
  return read_json_answer(run->stdout_bytes);
}

Result<json> submit(const HostFolders& app, const RelayConfig& config,
                    const std::optional<std::string>& submission) {
  if (submission && submission->size() > kFeedbackSubmissionMaxBytes)
    return error_code("feedback_failed");
  if (auto valid = validate_relay_config(config); !valid) return valid.error();
  auto command = feedback_command(app, config, "submit");
  if (!command) return command.error();
  // Only a submission carries the device token. It is read after the settings pass, so a settings
  // error is reported before a credential error.
  auto token = read_device_token(config.device_id);
  if (!token) return error_code("credential_access_failed");
  set_command_env(*command, "RELAY_DEVICE_TOKEN", *token);
  if (!submission) return error_code("feedback_failed");
  // Standard output is read while the submission is written, so a Relay that prints before
  // it reads cannot hold the host; an answer past its bound ends the action.
  auto run =
      run_relay_action(*command, *submission, kRelayActionTimeLimit, kFeedbackAnswerMaxBytes);
  if (!run || !run->success()) return error_code("feedback_failed");
  auto value = read_json_answer(run->stdout_bytes);
  if (!value) return error_code("feedback_failed");
  return std::move(*value);
}

}  // namespace

Result<json> feedback_request(const HostFolders& app, AppState& state, const std::string& action,
                              const std::optional<std::string>& submission) {
  if (action != "info" && action != "submit") return error_code("feedback_failed");
  const RelayConfig config = state.config_snapshot();
  if (action == "submit") return submit(app, config, submission);

  std::optional<json> relay = relay_info(app, config, submission);
  json answer;
  if (relay && relay->is_object()) {
    answer = std::move(*relay);
  } else if (relay && relay->is_null()) {
    // A Relay that prints null has still succeeded, so the answer starts empty, without the null
    // model and system that mark a failed action.
    answer = json::object();
  } else {
    // No answer, or a value that is neither an object nor null.
    answer = json{{"model", nullptr}, {"system", nullptr}};
  }
  // Set after the Relay's object is taken over, so app_version and email replace members of the
  // same name in it.
  answer["app_version"] = app.version();
  // The settings are copied a second time, after the action ran, so a change made meanwhile is
  // seen. An address that fails the check is answered as null, like a missing one.
  const auto email = state.config_snapshot().account_email;
  answer["email"] = email && is_email_address(*email) ? json(*email) : json(nullptr);
  return answer;
}

}  // namespace quellora
