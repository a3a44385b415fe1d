/*
 * Decides whether a link is the desktop sign-in's return link. The raw text is first cleaned the
 * way a browser would, then taken apart from left to right: scheme, authority, query. The first
 * part that does not fit ends the check with false, and only the query is percent-decoded, so an
 * escaped scheme or host never matches.
 */
#include "shell/exit/desktop_login_link.h"

#include <cctype>

#include "core/identifiers.h"

namespace quellora {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign without two hex digits after it is kept as it stands: "%41" becomes A, while "%4"
// and "%zz" come out unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The URL standard drops leading and trailing C0 controls and spaces, and every tab and
// newline inside.
std::string clean_input(std::string_view url) {
  std::size_t begin = 0, end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : url.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The start may equal the size, as after a trailing '&' or for an empty query; that yields an
  // empty piece, which is skipped. The last piece moves the start past the size and ends the loop.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos)
        pairs.emplace_back(form_decode(piece), "");
      else
        pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
    start = amp + 1;
  }
  return pairs;
}

bool is_desktop_login_link(std::string_view raw) {
  const std::string url = clean_input(raw);
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool allowed =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return false;
    // Lowered here so the comparison below ignores letter case; the host is compared as written.
    scheme += static_cast<char>(std::tolower(c));
  }
  if (scheme != "quellora" && scheme != "tambrix") return false;

  std::string_view rest(url);
  rest.remove_prefix(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);

  // The fragment goes first, so that a '/', '?' or '@' inside it cannot be taken for a delimiter.
  const std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  const std::size_t port_colon = authority.find(':');
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    // "host:" with nothing after it has no port; anything after the colon is one.
    if (port_colon + 1 < authority.size()) return false;
  }
  if (host != "desktop-login-complete") return false;

  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return false;
  const auto pairs = parse_form_pairs(rest.substr(question + 1));
  // Empty pieces were not counted, so "request=ID&" still has one pair, while a repeated request
  // makes two and fails.
  return pairs.size() == 1 && pairs[0].first == "request" &&
         is_desktop_login_request_id(pairs[0].second);
}

}  // namespace quellora
