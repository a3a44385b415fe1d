/*
 * Turns a command's JSON arguments into typed values, or into an error that names the command and
 * the key. The required readers go through value() for presence and then check the type
 * themselves, while optional_text() looks the key up on its own because absence is no error there.
 * Nothing is converted between types.
 */
#include "commands/command_args.h"

#include "core/state/app_state.h"
#include "core/state/managed_states.h"

namespace quellora {

Result<std::shared_ptr<AppState>> app_state_arg(const ManagedStates& app,
                                                std::string_view command) {
  std::shared_ptr<AppState> state = app.app_state();
  if (!state) {
    return Error{"state not managed for field `state` on command `" + std::string(command) +
                 "`; the state must be set up before the command can run"};
  }
  return state;
}

// For key `k`, command `c` and reason "r" the text is "invalid args `k` for command `c`: r";
// without a usable reason it ends after the command name.
Error CommandArgs::error(std::string_view key, std::string_view reason) const {
  std::string text =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`";
  // A reader's reason may quote an error code; the page must not take it for the body's.
  if (!reason.empty() && reason.find("quellora:") == std::string_view::npos) {
    text += ": ";
    text += reason;
  }
  return Error{std::move(text)};
}

// The pointer leads into the caller's JSON, so it must not outlive it. A key holding null counts
// as present, so text() then reports a wrong type, not a missing key.
Result<const nlohmann::json*> CommandArgs::value(std::string_view key) const {
  if (args_.is_object()) {
    const auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  return error(key,
               "command " + std::string(command_) + " missing required key " + std::string(key));
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  auto found = value(key);
  if (!found) return found.error();
  if (!(*found)->is_string()) return error(key, "invalid type, expected a string");
  return (*found)->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  // Arguments that are no object hold no keys, so each optional one reads as none.
  if (!args_.is_object()) return std::optional<std::string>();
  const auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return error(key, "invalid type, expected a string or null");
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  auto found = value(key);
  if (!found) return found.error();
  // Strict: 1 or "true" is refused.
  if (!(*found)->is_boolean()) return error(key, "invalid type, expected a boolean");
  return (*found)->get<bool>();
}

}  // namespace quellora
