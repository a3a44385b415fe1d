/*
 * Parses with a callback that keeps a set of names for each object still open, and reports a
 * repeat only once the whole text has proved well formed.
 */
#include "core/json_without_repeats.h"

#include <set>
#include <string>
#include <vector>

namespace quellora {

JsonRead parse_json_without_repeats(std::string_view text, nlohmann::json& out) {
  using nlohmann::json;
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto on_event = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        // insert answers false for a name already in the innermost set. {"a":{"a":1}} passes
        // because the inner object has its own set; {"a":1,"a":2} is repeated.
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
  out = json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
  if (out.is_discarded()) return JsonRead::malformed;
  return repeated ? JsonRead::repeated : JsonRead::ok;
}

}  // namespace quellora
