// The settings record's JSON forms: the readers (of file text and of a parsed argument) and
// the two written forms, the indented file form and the compact form of the bootstrap payload.
// The readers decide only the shape; whether the values are acceptable is the validation's.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/agent_kinds.h"
#include "core/json_writer.h"
#include "core/relay_config.h"
#include "core/result.h"

namespace quellora {

enum class RelayConfigField {
  server_url,
  device_id,
  account_email,
  adapter,
  default_provider,
  workspace,
  codex_bin,
  kimi_bin,
  claude_bin,
  state_path,
  browser_ids,
  start_relay_on_launch,
  ui_language,
};

// Which member a name denotes, compared exactly; none for every other name.
std::optional<RelayConfigField> relay_config_field(std::string_view name);

// The enumeration value of a name; the error lists the accepted names in order.
Result<AgentProvider> read_agent_provider(std::string_view name);
Result<AgentAdapter> read_agent_adapter(std::string_view name);
// The same for a parsed value, which must be a JSON string.
Result<AgentProvider> read_agent_provider_arg(const nlohmann::json& value);
Result<AgentProvider> read_agent_provider_arg(const nlohmann::ordered_json& value);

// A record from a parsed value (an object, or the array form). The error text names the
// offending member or name and carries no "quellora:" code.
Result<RelayConfig> read_relay_config_value(const nlohmann::json& value);
Result<RelayConfig> read_relay_config_value(const nlohmann::ordered_json& value);

// A record from the settings file's bytes: one JSON value with only JSON white space around
// it. A known member given twice is refused; unknown members are skipped.
Result<RelayConfig> read_relay_config_text(std::string_view text);

// The thirteen members in declaration order, as an object written into a larger payload.
void write_relay_config(JsonWriter& out, const RelayConfig& config);
// The same as a JSON value.
nlohmann::ordered_json relay_config_json(const RelayConfig& config);

// The file form: one member per line indented by two spaces, no line break at the end.
// Fails only when a text is not UTF-8, which the file could not hold.
Result<std::string> write_relay_config_file_form(const RelayConfig& config);

// The same members without any white space. Bytes that are not UTF-8 become U+FFFD.
std::string write_relay_config_compact(const RelayConfig& config);

}  // namespace quellora
