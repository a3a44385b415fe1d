/*
 * Works out one 0xRRGGBB colour from the text of a style sheet, or nothing when it finds none it
 * can read. Comments are stripped first, then the text is cut into top-level rules, whose :root
 * custom properties and body background are collected. The var() references in that background are
 * expanded, and its last layer is searched for a colour. Most steps pass string_views into the
 * stripped or the expanded text, so both strings must outlive every piece cut from them.
 */
#include "platform/gtk/page_colour/css_background_colour.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace quellora {
namespace {

using std::string_view;

string_view trim(string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A comment that is never closed swallows the rest of the sheet.
std::string without_comments(string_view css) {
  std::string out;
  for (std::size_t i = 0; i < css.size();) {
    if (css.compare(i, 2, "/*") == 0) {
      const std::size_t end = css.find("*/", i + 2);
      if (end == string_view::npos) break;
      i = end + 2;
    } else {
      out += css[i++];
    }
  }
  return out;
}

// `s` cut at each `separator` outside parentheses.
std::vector<string_view> split_outside_parentheses(string_view s, char separator) {
  // There is one part more than there are cuts, so even empty input gives one empty part. Callers
  // rely on this when they take arguments[0] or back() unchecked.
  std::vector<string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    // A stray closing parenthesis must not take the depth below zero, or no later separator would
    // be seen at depth 0.
    if (s[i] == ')' && depth > 0) --depth;
    if (s[i] == separator && depth == 0) {
      parts.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(trim(s.substr(start)));
  return parts;
}

// Both views point into the text given to top_level_rules.
struct Rule {
  string_view selectors, block;
};

// The style sheet's own rules, in order; at-rules (with what they hold) are left out.
std::vector<Rule> top_level_rules(string_view css) {
  std::vector<Rule> rules;
  std::size_t i = 0;
  while (i < css.size()) {
    const std::size_t open = css.find_first_of("{;", i);
    if (open == string_view::npos) break;
    const string_view selectors = trim(css.substr(i, open - i));
    if (css[open] == ';') {  // an at-rule without a block
      i = open + 1;
      continue;
    }
    // Braces are counted so that an at-rule holding nested rules is passed over as one block;
    // rules inside it never reach the result.
    int depth = 0;
    std::size_t close = open;
    for (; close < css.size(); ++close) {
      if (css[close] == '{') ++depth;
      if (css[close] == '}' && --depth == 0) break;
    }
    // A block left open at the end of the sheet is dropped, and the rules before it are kept.
    if (close >= css.size()) break;
    if (!selectors.starts_with('@'))
      rules.push_back({selectors, css.substr(open + 1, close - open - 1)});
    i = close + 1;
  }
  return rules;
}

// The whole selector must match: "html, body" names body, while "body.dark" and "main body" do
// not.
bool names(string_view selectors, string_view element) {
  for (string_view selector : split_outside_parentheses(selectors, ','))
    if (selector == element) return true;
  return false;
}

// The rule's declarations as (property, value), in order.
std::vector<std::pair<string_view, string_view>> declarations(string_view block) {
  std::vector<std::pair<string_view, string_view>> found;
  for (string_view declaration : split_outside_parentheses(block, ';')) {
    // Only the first colon divides, so a value such as url(data:...) keeps its own.
    const std::size_t colon = declaration.find(':');
    if (colon == string_view::npos) continue;
    found.emplace_back(trim(declaration.substr(0, colon)), trim(declaration.substr(colon + 1)));
  }
  return found;
}

// `value` with every var(--name[, fallback]) replaced by the custom property of :root.
std::string resolve(string_view value, const std::map<string_view, string_view>& properties) {
  std::string text(value);
  // The rounds are bounded because a property may refer to itself, directly or through another,
  // and would otherwise be expanded for ever.
  for (int round = 0; round < 8; ++round) {
    const std::size_t at = text.find("var(");
    if (at == std::string::npos) break;
    int depth = 0;
    // Starts on the opening parenthesis, so depth becomes 1 at once. In "var(--a, #fff)" at is 0
    // and end stops at 13; the nine characters from 4 are "--a, #fff".
    std::size_t end = at + 3;
    for (; end < text.size(); ++end) {
      if (text[end] == '(') ++depth;
      if (text[end] == ')' && --depth == 0) break;
    }
    if (end >= text.size()) return {};
    const auto arguments =
        split_outside_parentheses(string_view(text).substr(at + 4, end - at - 4), ',');
    const auto property = properties.find(arguments[0]);
    // A copy, since the views in arguments point into the text that replace() is about to change.
    // The next round searches from the start again, so a var() inside the replacement is expanded
    // too.
    const std::string replacement(property != properties.end() ? property->second
                                  : arguments.size() > 1       ? arguments[1]
                                                               : string_view());
    text.replace(at, end + 1 - at, replacement);
  }
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::optional<unsigned> hex_colour(string_view digits) {
  // Overlong input only shifts high bits out here; the switch on the length then rejects it.
  unsigned value = 0;
  for (char c : digits) {
    if (hex_digit(c) < 0) return std::nullopt;
    value = (value << 4) | static_cast<unsigned>(hex_digit(c));
  }
  switch (digits.size()) {
    case 3:
    case 4: {
      if (digits.size() == 4) value >>= 4;  // the alpha digit
      // Short forms double each digit: "1af" gives 1, a and f, hence 0x11aaff.
      const unsigned r = (value >> 8) & 0xf, g = (value >> 4) & 0xf, b = value & 0xf;
      return (r * 0x11 << 16) | (g * 0x11 << 8) | (b * 0x11);
    }
    case 6:
      return value;
    case 8:
      return value >> 8;
    default:
      return std::nullopt;
  }
}

// Commas, spaces, slashes and percent signs are all skipped as separators, and reading stops after
// three channels, so alpha is ignored. "16, 32, 300" gives 0x1020ff, as 300 is capped at 255.
std::optional<unsigned> rgb_colour(string_view arguments) {
  unsigned value = 0;
  int channels = 0;
  std::size_t i = 0;
  while (channels < 3 && i < arguments.size()) {
    if (!std::isdigit(static_cast<unsigned char>(arguments[i])) && arguments[i] != '.') {
      ++i;
      continue;
    }
    const std::string rest(arguments.substr(i));
    char* end = nullptr;
    double channel = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str()) return std::nullopt;
    i += static_cast<std::size_t>(end - rest.c_str());
    // Scales 100% to 255, so 20% becomes 51.
    if (i < arguments.size() && arguments[i] == '%') channel *= 2.55;
    value = (value << 8) | static_cast<unsigned>(std::lround(std::min(255.0, channel)));
    ++channels;
  }
  return channels == 3 ? std::optional(value) : std::nullopt;
}

// The colour a token of a background value names, if it is one.
std::optional<unsigned> colour(string_view token) {
  if (token.starts_with('#')) return hex_colour(token.substr(1));
  if ((token.starts_with("rgb(") || token.starts_with("rgba(")) && token.ends_with(')')) {
    const std::size_t open = token.find('(');
    return rgb_colour(token.substr(open + 1, token.size() - open - 2));
  }
  if (token == "white") return 0xffffff;
  if (token == "black") return 0x000000;
  return std::nullopt;
}

// The first colour among the space-separated parts of `text`.
std::optional<unsigned> first_colour(string_view text) {
  for (string_view token : split_outside_parentheses(text, ' '))
    if (auto found = colour(token)) return found;
  return std::nullopt;
}

// A gradient stands for its first stop that names a colour: "linear-gradient(180deg, #123456,
// #fff)" passes over the angle and gives 0x123456. A gradient followed by a plain colour does not
// end in a parenthesis, so that colour is taken instead.
std::optional<unsigned> layer_colour(string_view layer) {
  const std::size_t open = layer.find('(');
  if (open != string_view::npos && layer.substr(0, open).ends_with("-gradient") &&
      layer.ends_with(')')) {
    for (string_view stop :
         split_outside_parentheses(layer.substr(open + 1, layer.size() - open - 2), ','))
      if (auto found = first_colour(stop)) return found;
    return std::nullopt;
  }
  return first_colour(layer);
}

}  // namespace

std::optional<unsigned> css_background_colour(string_view css) {
  const std::string text = without_comments(css);
  const std::vector<Rule> rules = top_level_rules(text);
  // Filled from all the rules before any var() is expanded, so a :root rule may follow the body
  // rule that uses it; a later definition replaces an earlier one.
  std::map<string_view, string_view> properties;
  for (const Rule& rule : rules)
    if (names(rule.selectors, ":root"))
      for (const auto& [property, value] : declarations(rule.block))
        if (property.starts_with("--")) properties[property] = value;
  // As the cascade has it: the last background given to the body wins.
  string_view background;
  for (const Rule& rule : rules)
    if (names(rule.selectors, "body"))
      for (const auto& [property, value] : declarations(rule.block))
        if (property == "background" || property == "background-color") background = value;
  if (background.empty()) return std::nullopt;
  // Only the bottom layer of a background may carry its colour, and it is the one that shows
  // where the others are transparent.
  const std::string resolved = resolve(background, properties);
  // With --bg set to #1af, "url(x), var(--bg)" becomes "url(x), #1af"; the last layer is "#1af"
  // and the answer 0x11aaff.
  return layer_colour(split_outside_parentheses(resolved, ',').back());
}

}  // namespace quellora
