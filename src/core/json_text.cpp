/*
 * Answers two questions about raw JSON bytes in single forward passes that build no value and use
 * no recursion, so deep nesting costs no stack.
 */
#include "core/json_text.h"

namespace quellora {

bool json_text_has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    // Brackets inside strings must not count: ["[["] reaches depth 1, while [[ with max_depth 1
    // fails at its second bracket.
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // A stray closer is the parser's to refuse; it never deepens the nesting.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace quellora
