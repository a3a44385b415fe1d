/*
 * Reads a settings record from JSON, either as an object by member name or as an array by
 * position, and writes it back. The value of a RelayConfigField is the index into kFieldNames, the
 * seen flags and the array form, so these orders must agree. Text is checked for repeated members
 * while it is parsed; the value then goes through read_value and read_member, where the first
 * error ends the read. The writers share write_relay_config, and its output is parsed again where
 * a tree or indented text is wanted.
 */
#include "core/settings/relay_config_json.h"

#include <array>

#include "core/json_text.h"
#include "core/unicode_text.h"

namespace quellora {
namespace {

// Entry i names static_cast<RelayConfigField>(i). A new member needs the same place in the enum,
// in read_member and in write_relay_config, and the "6 to 13" in the length error is written by
// hand.
constexpr std::array<std::string_view, 13> kFieldNames = {
    "server_url",       "device_id",  "account_email", "adapter",
    "default_provider", "workspace",  "codex_bin",     "kimi_bin",
    "claude_bin",       "state_path", "browser_ids",   "start_relay_on_launch",
    "ui_language"};

// Looked for in this order, so the error names the first one missing.
constexpr std::array<RelayConfigField, 5> kRequiredFields = {
    RelayConfigField::server_url, RelayConfigField::device_id, RelayConfigField::adapter,
    RelayConfigField::default_provider, RelayConfigField::workspace};

// The array form needs the members up to `workspace`.
constexpr std::size_t kMinArrayElements = 6;

// Names read from outside are quoted short and escaped.
std::string backticked(std::string_view name) {
  return "`" + escaped_excerpt(name, kMaxQuotedBytes) + "`";
}

std::string field_name(RelayConfigField field) {
  return std::string(kFieldNames[static_cast<std::size_t>(field)]);
}

// Compares with the names that name_of gives, so reading and writing share one spelling. On a miss
// the error lists the accepted names in the order of `values`.
template <class Enum, std::size_t N>
Result<Enum> read_enum_name(std::string_view name, const std::array<Enum, N>& values,
                            std::string_view (*name_of)(Enum)) {
  for (Enum value : values) {
    if (name_of(value) == name) return value;
  }
  std::string expected;
  for (Enum value : values) {
    expected += (expected.empty() ? "" : ", ") + backticked(name_of(value));
  }
  return Error{"unknown name " + backticked(name) + ", expected one of " + expected};
}

// An adapter left out of this list cannot be read, since read_enum_name tries only the values it
// is given.
constexpr std::array<AgentAdapter, 7> kAllAgentAdapters = {
    AgentAdapter::codex, AgentAdapter::kimi,  AgentAdapter::claude, AgentAdapter::opencode,
    AgentAdapter::zcode, AgentAdapter::mcode, AgentAdapter::multi};

// The templates here serve both nlohmann::json and ordered_json, which are distinct types.
template <class Json>
std::string type_text(const Json& value) {
  return value.type_name();
}

template <class Json>
Error wrong_type(RelayConfigField field, const Json& value, std::string_view expected) {
  return Error{"invalid type " + type_text(value) + " for " + backticked(field_name(field)) +
               ", expected " + std::string(expected)};
}

// Checks and stores one member. On an error that member of `config` keeps its earlier value, and
// the error text names the member.
template <class Json>
Status read_member(RelayConfig& config, RelayConfigField field, const Json& value) {
  auto text = [&](std::string& out) -> Status {
    if (!value.is_string()) return wrong_type(field, value, "a string");
    out = value.template get<std::string>();
    return {};
  };
  auto optional_text = [&](std::optional<std::string>& out) -> Status {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    if (!value.is_string()) return wrong_type(field, value, "a string or null");
    out = value.template get<std::string>();
    return {};
  };
  // read_enum_name knows the names but not the member, so the member is put in front, as in
  // `adapter`: unknown name.
  auto with_member = [&](const Error& error) {
    return Error{backticked(field_name(field)) + ": " + error.text};
  };

  switch (field) {
    case RelayConfigField::server_url:
      return text(config.server_url);
    case RelayConfigField::device_id:
      return text(config.device_id);
    case RelayConfigField::account_email:
      return optional_text(config.account_email);
    case RelayConfigField::adapter: {
      // The type is checked first because get_ref throws when the value is not a string.
      if (!value.is_string()) return wrong_type(field, value, "a string");
      auto adapter = read_agent_adapter(value.template get_ref<const std::string&>());
      if (!adapter) return with_member(adapter.error());
      config.adapter = *adapter;
      return {};
    }
    case RelayConfigField::default_provider: {
      if (!value.is_string()) return wrong_type(field, value, "a string");
      auto provider = read_agent_provider(value.template get_ref<const std::string&>());
      if (!provider) return with_member(provider.error());
      config.default_provider = *provider;
      return {};
    }
    case RelayConfigField::workspace:
      return text(config.workspace);
    case RelayConfigField::codex_bin:
      return text(config.codex_bin);
    case RelayConfigField::kimi_bin:
      return text(config.kimi_bin);
    case RelayConfigField::claude_bin:
      return text(config.claude_bin);
    case RelayConfigField::state_path:
      return text(config.state_path);
    case RelayConfigField::browser_ids: {
      if (!value.is_array()) return wrong_type(field, value, "an array of strings");
      // Gathered aside and moved in at the end, so a bad third element does not leave browser_ids
      // half filled.
      std::vector<std::string> ids;
      for (const auto& element : value) {
        // The error gives the type of the element, not of the array: ["a", 3] reports a number.
        if (!element.is_string()) return wrong_type(field, element, "an array of strings");
        ids.push_back(element.template get<std::string>());
      }
      config.browser_ids = std::move(ids);
      return {};
    }
    case RelayConfigField::start_relay_on_launch:
      if (!value.is_boolean()) return wrong_type(field, value, "a boolean");
      config.start_relay_on_launch = value.template get<bool>();
      return {};
    case RelayConfigField::ui_language:
      return optional_text(config.ui_language);
  }
  return {};
}

// The values a member takes when it is left out.
RelayConfig record_with_absent_defaults() {
  // The initial adapter and default_provider stay as RelayConfig sets them, but a successful read
  // replaces both: they are required in an object and lie within the first six elements of an
  // array.
  RelayConfig config;
  config.account_email.reset();
  config.codex_bin.clear();
  config.kimi_bin.clear();
  config.claude_bin.clear();
  config.state_path.clear();
  config.browser_ids.clear();
  config.start_relay_on_launch = false;
  config.ui_language.reset();
  return config;
}

template <class Json>
Result<RelayConfig> read_value(const Json& value) {
  RelayConfig config = record_with_absent_defaults();
  if (value.is_object()) {
    // Tells a member that was given from one still at its default, so "workspace": "" counts as
    // present although the text is empty.
    std::array<bool, kFieldNames.size()> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto field = relay_config_field(it.key());
      // Unknown names are passed over whatever their value, so a record with extra members still
      // reads.
      if (!field) continue;
      auto index = static_cast<std::size_t>(*field);
      if (seen[index]) return Error{"duplicate member " + backticked(it.key())};
      seen[index] = true;
      // Returning here drops the partly filled record; callers get either a complete one or an
      // error.
      if (auto read = read_member(config, *field, it.value()); !read) return read.error();
    }
    // Runs after the loop because members may come in any order.
    for (RelayConfigField field : kRequiredFields) {
      if (!seen[static_cast<std::size_t>(field)]) {
        return Error{"missing member " + backticked(field_name(field))};
      }
    }
    return config;
  }
  if (value.is_array()) {
    std::size_t count = value.size();
    // The upper bound also keeps the cast below within the named fields. Seven elements fill the
    // members up to codex_bin and leave the rest at their defaults.
    if (count < kMinArrayElements || count > kFieldNames.size()) {
      return Error{"invalid length " + std::to_string(count) + ", expected 6 to 13 elements"};
    }
    for (std::size_t i = 0; i < count; ++i) {
      // No place can be skipped: account_email, at index 2, must be given as null when there is
      // none.
      auto read = read_member(config, static_cast<RelayConfigField>(i), value[i]);
      if (!read) return read.error();
    }
    return config;
  }
  return Error{"invalid type " + type_text(value) + ", expected a settings object"};
}

template <class Json>
Result<AgentProvider> read_provider_value(const Json& value) {
  if (!value.is_string()) {
    return Error{"invalid type " + type_text(value) + ", expected a provider name"};
  }
  return read_agent_provider(value.template get_ref<const std::string&>());
}

}  // namespace

// Compares byte for byte, so "Server_URL" is not a field; read_value passes such a name over and
// then reports server_url missing.
std::optional<RelayConfigField> relay_config_field(std::string_view name) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == name) return static_cast<RelayConfigField>(i);
  }
  return std::nullopt;
}

Result<AgentProvider> read_agent_provider(std::string_view name) {
  return read_enum_name(name, kAllAgentProviders, &agent_provider_name);
}

Result<AgentAdapter> read_agent_adapter(std::string_view name) {
  return read_enum_name(name, kAllAgentAdapters, &agent_adapter_name);
}

// The overloads for the two JSON types forward to one template, so the same value gives the same
// result and error text from either.
Result<AgentProvider> read_agent_provider_arg(const nlohmann::json& value) {
  return read_provider_value(value);
}
Result<AgentProvider> read_agent_provider_arg(const nlohmann::ordered_json& value) {
  return read_provider_value(value);
}

Result<RelayConfig> read_relay_config_value(const nlohmann::json& value) {
  return read_value(value);
}
Result<RelayConfig> read_relay_config_value(const nlohmann::ordered_json& value) {
  return read_value(value);
}

Result<RelayConfig> read_relay_config_text(std::string_view text) {
  // The JSON library would skip a byte-order mark; the file holds nothing but the value.
  if (text.starts_with("\xEF\xBB\xBF")) return Error{"unexpected byte-order mark"};
  if (json_text_has_nul(text)) return Error{"unexpected NUL byte"};

  // A parsed object keeps one value per name, so repeated members are caught while parsing.
  std::optional<std::string> duplicate;
  std::array<bool, kFieldNames.size()> seen{};
  // Only notes repeats and lets the parse run on, so malformed text is reported as such even when
  // a member was repeated before the bad spot.
  auto on_event = [&](int depth, nlohmann::ordered_json::parse_event_t event,
                      nlohmann::ordered_json& parsed) {
    // Names of the outermost object are reported at depth 1. A device_id within a nested object is
    // therefore not counted, nor are names inside the array form.
    if (event == nlohmann::ordered_json::parse_event_t::key && depth == 1 && !duplicate) {
      const auto& name = parsed.get_ref<const std::string&>();
      if (auto field = relay_config_field(name)) {
        auto index = static_cast<std::size_t>(*field);
        // In {"device_id":"a","device_id":"b"} the first key sets the flag and the second is
        // recorded. Only the first repeat is kept, and repeated unknown names pass.
        if (seen[index]) duplicate = name;
        seen[index] = true;
      }
    }
    // Answering false would make the library discard the element.
    return true;
  };
  nlohmann::ordered_json value;
  try {
    // Exceptions stay enabled because the library's message becomes the error text.
    value = nlohmann::ordered_json::parse(text.begin(), text.end(), on_event);
  } catch (const nlohmann::ordered_json::exception& error) {
    return Error{error.what()};
  }
  if (duplicate) return Error{"duplicate member " + backticked(*duplicate)};
  return read_value(value);
}

// The order of the calls is the order of kFieldNames. Unset optional texts are written as null,
// which read_member reads back as unset. The record is one value to the writer, so it can also be
// placed inside a larger text.
void write_relay_config(JsonWriter& out, const RelayConfig& config) {
  out.begin_object();
  out.key("server_url").string(config.server_url);
  out.key("device_id").string(config.device_id);
  out.key("account_email").string_or_null(config.account_email);
  out.key("adapter").string(agent_adapter_name(config.adapter));
  out.key("default_provider").string(agent_provider_name(config.default_provider));
  out.key("workspace").string(config.workspace);
  out.key("codex_bin").string(config.codex_bin);
  out.key("kimi_bin").string(config.kimi_bin);
  out.key("claude_bin").string(config.claude_bin);
  out.key("state_path").string(config.state_path);
  out.key("browser_ids").strings(config.browser_ids);
  out.key("start_relay_on_launch").boolean(config.start_relay_on_launch);
  out.key("ui_language").string_or_null(config.ui_language);
  out.end_object();
}

nlohmann::ordered_json relay_config_json(const RelayConfig& config) {
  // Going through the compact text keeps a single list of members for all forms, and ordered_json
  // keeps their order. Invalid UTF-8 in the record's texts has been replaced by then, so it cannot
  // make this parse throw.
  return nlohmann::ordered_json::parse(write_relay_config_compact(config));
}

Result<std::string> write_relay_config_file_form(const RelayConfig& config) {
  JsonWriter out(512, /*replace_invalid=*/false);
  write_relay_config(out, config);
  // Must come before the parse, which would throw on the raw bytes the writer let through.
  if (!out.valid()) return Error{"a text of the settings is not UTF-8"};
  return nlohmann::ordered_json::parse(out.text()).dump(2);
}

std::string write_relay_config_compact(const RelayConfig& config) {
  // Replacement is on by default here. A workspace holding the byte 0xFF is written with U+FFFD in
  // its place, while the file form answers an error for the same record.
  JsonWriter out(512);
  write_relay_config(out, config);
  return out.take();
}

}  // namespace quellora
