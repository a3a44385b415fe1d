// Reading a command's arguments. A missing or malformed argument fails the call before its
// body runs, with a text that names the command and the key and carries no "quellora:" code,
// so the page falls back to the wrapper's own code instead of showing a body's failure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace quellora {

class ManagedStates;
class AppState;

// The managed state for the parameter `state`, or the refusal that it is not managed yet.
Result<std::shared_ptr<AppState>> app_state_arg(const ManagedStates& app, std::string_view command);

class CommandArgs {
 public:
  // `args` is the call's argument object; null or absent stands for no arguments.
  CommandArgs(std::string_view command, const nlohmann::json& args)
      : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const;
  // A text, or none when the key is missing or null.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // The raw value of a required key, for records read by their own readers.
  Result<const nlohmann::json*> value(std::string_view key) const;

  // The argument error for `key`; `reason` says what is wrong with it.
  Error error(std::string_view key, std::string_view reason) const;

 private:
  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace quellora
