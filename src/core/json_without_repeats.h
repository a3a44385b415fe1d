// Reading JSON from outside so that a member name given twice in one object is refused rather
// than read as its last value: a sender must not mean one thing and be read as another.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quellora {

enum class JsonRead { ok, malformed, repeated };

// Parses `text` as a whole into `out`; `repeated` when any object, at any depth, names a member
// twice (`out` is then not to be used).
JsonRead parse_json_without_repeats(std::string_view text, nlohmann::json& out);

}  // namespace quellora
