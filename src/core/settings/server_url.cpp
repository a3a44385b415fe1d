/*
 * Turns a text into a ParsedUrl and decides from it whether the text is acceptable as the
 * service's address. parse_absolute_url trims the text, reads the scheme and cuts out the
 * authority, which parse_authority splits into credentials, host and port. The host then goes
 * through the IPv6, IPv4 or domain readers, so different spellings of one address end as one
 * value. check_server_url judges those parsed parts and not the raw text. Any step that cannot
 * read its piece returns none, which ends the whole parse. The only state kept between calls is
 * the ICU handle in idna_to_ascii.
 */
#include "core/settings/server_url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <vector>

#include "core/unicode_text.h"

namespace quellora {
namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked the character with is_ascii_hex; anything else falls through to the
// last line and gives a meaningless number.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Expects the scheme already in lower case. The answer decides whether a backslash counts as a
// slash and whether the host is decoded and mapped or kept as written.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding and mapping, so a separator hidden in an escape is refused too:
// "a%2Fb" has become "a/b" by then. A '%' still present at that point is refused as well.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns at least one part, even for an empty text, so callers can use back() without a check.
// "a.b." gives "a", "b" and "". The parts are views into the argument and must not outlive it.
std::vector<std::string_view> split_on_dot(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = text.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(text.substr(start, dot - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or leading-zero octal. Large values
// saturate; they fail the range checks all the same.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // The size checks keep a lone "0" decimal. A bare "0x" has no digits left after its prefix is
  // removed and counts as 0.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // The largest limit parse_ipv4 tests is 2^32, for an address of one part, so a value held at
    // 2^40 still fails there. The cap also keeps the multiplication far from overflowing 64 bits,
    // however many digits follow.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Decides whether a host has to be an IPv4 address. Once this is true, a failed parse_ipv4 refuses
// the URL instead of falling back to a domain, so "example.1" is not a host name. One trailing dot
// is ignored.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dot(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even when they are no valid number: "09" is not octal, yet it must
  // count as a number here so that parse_ipv4 refuses it.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
  auto parts = split_on_dot(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Also keeps the shift below meaningful, since 5 - n must stay positive.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::size_t n = numbers.size();
  // The last number fills all the bytes the earlier ones leave. With n = 2 it may take three
  // bytes, so its limit is 2^24; with n = 4 the limit is 256.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) value += numbers[i] << (8 * (3 - i));
  return Ipv4Address{static_cast<std::uint32_t>(value)};
}

// Reads the text between the brackets from left to right into eight 16-bit pieces. Pieces after a
// "::" are first stored right behind it and moved to the end once their number is known.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address;
  auto& pieces = address.pieces;
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reads past the end yield a zero byte, so a real zero byte in the input can only be told apart
  // by asking end() as well.
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  auto end = [&](std::size_t i) { return i >= input.size(); };

  if (at(p) == ':' && !end(p)) {
    if (at(p + 1) != ':' || end(p + 1)) return std::nullopt;
    p += 2;
    // The gap itself takes one piece, which stays zero; compress is the index of the first piece
    // after it.
    compress = ++piece;
  }
  while (!end(p)) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of each gap undecided.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then neither a colon nor the end and fails below.
    while (length < 4 && !end(p) && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (!end(p) && at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were just read as hexadecimal but belong to a dotted decimal tail, so they are
      // read again from their start.
      p -= length;
      // The tail fills two pieces, so it can begin at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end(p)) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (end(p) || !is_ascii_digit(at(p))) return std::nullopt;
        while (!end(p) && is_ascii_digit(at(p))) {
          unsigned number = at(p) - '0';
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            // A leading zero is refused here, whereas parse_ipv4_number takes it as octal.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: "127.0" gives 127 * 256 + 0 = 0x7F00. The index moves
        // on after the second and the fourth.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (!end(p) && at(p) == ':') {
      ++p;
      // A single colon must be followed by something. In "1::" the second colon is still there,
      // and the next round takes it as the gap.
      if (end(p)) return std::nullopt;
    } else if (!end(p)) {
      return std::nullopt;
    }
    pieces[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first, and leaves zeros in between. For
    // "1::2" the 2 sits at index 2 with compress = 2 and piece = 3, so one swap takes it to index
    // 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without a gap, all eight pieces must have been written out.
    return std::nullopt;
  }
  return address;
}

// A '%' not followed by two hex digits stays as it is. The result can hold any bytes, including
// ones that are not UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// UTS 46 processing as the URL standard configures it: non-transitional, bidi and joiner
// checks on, hyphen and DNS length checks off.
std::optional<std::string> idna_to_ascii(const std::string& domain) {
  // Opened once and kept for the life of the process. If opening fails, the null is kept too, and
  // each later domain that needs mapping is refused.
  static UIDNA* const idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &error);
    return U_SUCCESS(error) ? made : nullptr;
  }();
  if (idna == nullptr) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the length it needs, so the second attempt has room for the whole
      // result.
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(error)) return std::nullopt;
    // ICU reports these conditions whatever the options are; masking them out is what turns the
    // hyphen and length checks off. Any other bit in info.errors refuses the domain, even though
    // the call itself succeeded.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool punycode_label = false;
  for (auto label : split_on_dot(domain)) {
    // A label that is already punycode goes through ICU although it is plain ASCII, so that its
    // encoded content is checked as well.
    if (label.size() >= 4 && ascii_lowercase(label.substr(0, 4)) == "xn--") punycode_label = true;
  }
  std::string result;
  if (ascii && !punycode_label) {
    result = ascii_lowercase(domain);
  } else {
    // Percent-decoding may have produced broken sequences, which must not reach the mapping.
    if (!is_valid_utf8(domain)) return std::nullopt;
    auto mapped = idna_to_ascii(domain);
    if (!mapped) return std::nullopt;
    result = *mapped;
  }
  // The mapping can remove characters, a soft hyphen for one, so a non-empty input may end up
  // empty.
  if (result.empty()) return std::nullopt;
  return result;
}

// The host of a special URL: an IPv6 literal, an IPv4 address in any numeric form, or a domain.
std::optional<UrlHost> parse_special_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return UrlHost{*v6};
  }
  // Decoding comes before the mapping and the number test, so "%31%32%37.1" is read as "127.1" and
  // becomes an IPv4 address.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return UrlHost{*v4};
  }
  return UrlHost{DomainHost{*ascii}};
}

std::optional<UrlHost> parse_opaque_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return UrlHost{*v6};
  }
  for (unsigned char c : input) {
    if (is_forbidden_host_byte(c)) return std::nullopt;
  }
  if (input.empty()) return UrlHost{};
  return UrlHost{DomainHost{std::string(input)}};
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// Fills credentials, host and port from an authority ("user:pass@host:port").
bool parse_authority(std::string_view authority, bool special, ParsedUrl& url) {
  // The last '@' ends the credentials, so in "a@b@host" the user name is "a@b" and the host is
  // "host".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t colon = userinfo.find(':');
    // Without a colon the whole of userinfo is the user name. Both flags need at least one
    // character, so ":@host" sets neither.
    url.has_username = !userinfo.substr(0, colon).empty();
    url.has_password = colon != std::string_view::npos && colon + 1 < userinfo.size();
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  // Colons inside brackets belong to an IPv6 literal. In "[::1]:8080" the port colon is the one at
  // index 5.
  bool in_brackets = false;
  std::size_t port_colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  std::string_view host = authority.substr(0, port_colon);
  if (special && host.empty()) return false;
  if (port_colon != std::string_view::npos) {
    if (host.empty()) return false;
    std::string_view port = authority.substr(port_colon + 1);
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return false;
    // "host:" is accepted and leaves the port unset.
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after every digit, so the value cannot overflow on a long run of digits.
        if (value > 65535) return false;
      }
      url.port = static_cast<std::uint16_t>(value);
    }
  }
  auto parsed = special ? parse_special_host(host) : parse_opaque_host(host);
  if (!parsed) return false;
  url.host = *parsed;
  return true;
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || ascii_lowercase(segment) == "%2e";
}

bool is_double_dot_segment(std::string_view segment) {
  const std::string lower = ascii_lowercase(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path percent-encode set: C0 controls, space, '"', '#', '<', '>', '?', '`', '{', '}' and
// every byte above '~'.
void append_path_byte(std::string& out, char c) {
  // '%' is not encoded, so escapes already in the text pass through unchanged and the dot-segment
  // tests can still recognise "%2e". A space becomes "%20".
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte > 0x7E ||
      std::string_view("\"#<>?`{}").find(c) != std::string_view::npos) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  } else {
    out += c;
  }
}

// The path start and path states for a special URL (not file:) from the first byte after the
// host up to "?" or "#": "/" and "\\" separate segments, "." and ".." in any percent-encoded
// spelling are resolved, and the segments are serialised behind "/".
std::string special_path(std::string_view rest) {
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  // This slash only opens the path; left in place it would add an empty first segment.
  if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  std::vector<std::string> segments;
  std::string buffer;
  // Runs one step past the last byte, so the final segment is closed without a slash behind it. An
  // empty path thus yields one empty segment, written as "/".
  for (std::size_t i = 0;; ++i) {
    const bool end = i == rest.size();
    if (end || is_slash(rest[i])) {
      if (is_double_dot_segment(buffer)) {
        // A ".." at the root has nothing to remove and is dropped.
        if (!segments.empty()) segments.pop_back();
        // A final dot segment leaves a trailing slash: "/a/b/.." becomes "/a/".
        if (end) segments.emplace_back();
      } else if (is_single_dot_segment(buffer)) {
        if (end) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      append_path_byte(buffer, rest[i]);
    }
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

// A '?' after the '#' is part of the fragment and is not counted as a query. The marks alone set
// the flags, even with nothing behind them.
void note_query_and_fragment(std::string_view rest, ParsedUrl& url) {
  std::size_t hash = rest.find('#');
  url.has_fragment = hash != std::string_view::npos;
  url.has_query = rest.substr(0, hash).find('?') != std::string_view::npos;
}

}  // namespace

std::optional<ParsedUrl> parse_absolute_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  // With no base URL to resolve against, a text without a scheme is refused.
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;

  ParsedUrl url;
  url.scheme = ascii_lowercase(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  bool special = is_special_scheme(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::string_view authority_end = special ? "/\\?#" : "/?#";

  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = std::min(rest.find_first_of(authority_end), rest.size());
      std::string_view host = rest.substr(0, end);
      if (!is_windows_drive_letter(host)) {
        if (!host.empty()) {
          auto parsed = parse_special_host(host);
          if (!parsed) return std::nullopt;
          url.host = *parsed;
        }
        rest.remove_prefix(end);
      }
    }
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    std::size_t end = std::min(rest.find_first_of(authority_end), rest.size());
    if (!parse_authority(rest.substr(0, end), true, url)) return std::nullopt;
    rest.remove_prefix(end);
    url.path = special_path(rest);
  } else if (rest.starts_with("//")) {
    // Only "//" introduces an authority in other schemes; without it, as in "mailto:x", the host
    // stays unset.
    rest.remove_prefix(2);
    std::size_t end = std::min(rest.find_first_of(authority_end), rest.size());
    if (!parse_authority(rest.substr(0, end), false, url)) return std::nullopt;
    rest.remove_prefix(end);
  }
  note_query_and_fragment(rest, url);
  return url;
}

bool is_loopback_host(const UrlHost& host) {
  if (const auto* domain = std::get_if<DomainHost>(&host)) {
    return ascii_lowercase(domain->name) == "localhost";
  }
  if (const auto* v4 = std::get_if<Ipv4Address>(&host)) return (v4->value >> 24) == 127;
  if (const auto* v6 = std::get_if<Ipv6Address>(&host)) {
    return v6->pieces == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
  }
  return false;
}

Status check_server_url(std::string_view text) {
  auto url = parse_absolute_url(trim_unicode_white_space(text));
  if (!url) return error_code("server_url_invalid");
  if (url->scheme != "https" && !(url->scheme == "http" && is_loopback_host(url->host))) {
    return error_code("server_https_required");
  }
  if (url->has_username || url->has_password) return error_code("server_credentials_forbidden");
  // A bare "?" or "#" at the end is enough to fail. Path and port are not examined.
  if (url->has_query || url->has_fragment) return error_code("server_components_forbidden");
  return {};
}

}  // namespace quellora
