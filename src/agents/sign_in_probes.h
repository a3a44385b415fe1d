// Whether an agent that passed the version test is signed in to its vendor's service. Each
// agent keeps its sign-in differently; every failure (a program that does not start, a time-out,
// a missing or malformed file) counts as "no". Nothing here writes, shows or logs anything.
#pragma once

#include <toml++/toml.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quellora::agents {

// A credential key ("api_key", "access_token", "refresh_token") holding a non-blank text, at
// any depth of objects (tables) and arrays.
bool json_has_credential(const nlohmann::json& value);
bool toml_has_credential(const toml::node& value);

// API-key variables, then Kimi Code's credentials file, then its config.toml.
bool kimi_signed_in();

// The text rule for a status that is not JSON: the negative forms are checked first, since
// "Not logged in" contains "logged in".
bool status_text_says_signed_in(std::string_view text);

// `<claude> auth status`: the "loggedIn" boolean of a JSON answer, else the text rule.
bool claude_signed_in(const std::string& executable);

// A short Agent Client Protocol exchange over `<mcode> acp`, within one 5 s limit.
bool mcode_acp_ready(const std::string& executable);

}  // namespace quellora::agents
