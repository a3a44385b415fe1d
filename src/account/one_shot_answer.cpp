/*
 * Parses an action's output strictly and hands back JSON only if the whole text passes. The scan
 * for NUL and depth comes before the parser, and a callback watches the keys during parsing,
 * because the finished object keeps one value per name and no longer shows a repeat.
 * read_one_member_answer builds on this and unwraps the single value.
 */
#include "account/one_shot_answer.h"

#include <algorithm>
#include <set>
#include <string>

#include "core/json_answer.h"
#include "core/json_text.h"

namespace quellora {

std::optional<nlohmann::json> read_one_shot_answer(std::string_view output,
                                                   const std::vector<UniqueMembers>& unique) {
  using nlohmann::json;
  if (json_text_has_nul(output) || !json_nesting_within(output, kMaxAnswerDepth))
    return std::nullopt;
  // The unique names seen so far in the object open at each depth.
  std::vector<std::set<std::string>> seen;
  bool repeated = false;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    const auto at = static_cast<std::size_t>(depth);
    if (event == json::parse_event_t::object_start) {
      if (seen.size() <= at + 1) seen.resize(at + 2);
      // The parser reports an object's start one level above its keys: the outermost starts at 0,
      // its keys come at 1. Clearing here lets sibling objects in a list each use the same name
      // once.
      seen[at + 1].clear();
    } else if (event == json::parse_event_t::key) {
      const std::string name = parsed.get<std::string>();
      const bool is_unique = std::any_of(unique.begin(), unique.end(), [&](const auto& u) {
        return u.depth == depth && std::find(u.names.begin(), u.names.end(), name) != u.names.end();
      });
      if (is_unique) {
        if (seen.size() <= at) seen.resize(at + 1);
        if (!seen[at].insert(name).second) repeated = true;
      }
    }
    return true;
  };
  json value = json::parse(output.begin(), output.end(), callback, /*allow_exceptions=*/false);
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

std::optional<nlohmann::json> read_one_member_answer(std::string_view output, std::string_view name,
                                                     std::vector<UniqueMembers> deeper) {
  // Depths count from the outermost value, and an object's member lies as deep as an array's
  // element, so one `deeper` list fits both forms.
  deeper.push_back({1, {name}});
  std::optional<nlohmann::json> answer = read_one_shot_answer(output, deeper);
  if (!answer) return std::nullopt;
  if (answer->is_object()) {
    const auto member = answer->find(name);
    if (member == answer->end()) return std::nullopt;
    return std::move(*member);
  }
  if (answer->is_array() && answer->size() == 1) return std::move((*answer)[0]);
  return std::nullopt;
}

}  // namespace quellora
