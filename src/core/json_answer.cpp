#include "core/json_answer.h"

#include <set>
#include <string>
#include <vector>

#include "core/json_text.h"

namespace quellora {

using nlohmann::json;

json parse_json_noting_repeats(std::string_view text, bool& repeated) {
  std::vector<std::set<std::string>> open_objects;
  repeated = false;
  auto on_event = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get_ref<const std::string&>()).second)
          repeated = true;
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
}

std::optional<json> read_json_answer(std::string_view text) {
  if (json_text_has_nul(text) || !json_nesting_within(text, kMaxAnswerDepth)) return std::nullopt;
  bool repeated = false;
  json value = parse_json_noting_repeats(text, repeated);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

}  // namespace quellora
