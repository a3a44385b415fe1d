/*
 * Scans the bytes for NUL and depth before parsing, so no value is built from a text that fails
 * either scan.
 */
#include "core/json_answer.h"

#include "core/json_text.h"
#include "core/json_without_repeats.h"

namespace quellora {

using nlohmann::json;

std::optional<json> read_json_answer(std::string_view text) {
  if (json_text_has_nul(text) || !json_nesting_within(text, kMaxAnswerDepth)) return std::nullopt;
  json value;
  if (parse_json_without_repeats(text, value) != JsonRead::ok) return std::nullopt;
  return value;
}

}  // namespace quellora
