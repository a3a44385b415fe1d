#include "core/unicode_text.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellora {
namespace {

constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// Decodes the character at `pos`, or kNoCharacter for a malformed sequence; `length` is the
// number of bytes consumed (1 for a malformed one, so scanning always moves on).
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t b0 = byte(pos);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need;
  char32_t c;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return kNoCharacter;
  }
  if (pos + need >= text.size()) return kNoCharacter;
  for (std::size_t i = 1; i <= need; ++i) {
    std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return kNoCharacter;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kNoCharacter;
  length = need + 1;
  return c;
}

}  // namespace

std::size_t ascii_prefix_length(std::string_view text) {
  std::size_t pos = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: a set high bit anywhere in the word ends the run.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    for (; pos + 8 <= text.size(); pos += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      if (const std::uint64_t high = word & kHighBits; high != 0)
        return pos + static_cast<std::size_t>(std::countr_zero(high) / 8);
    }
  }
  while (pos < text.size() && static_cast<std::uint8_t>(text[pos]) < 0x80) ++pos;
  return pos;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    pos += ascii_prefix_length(text.substr(pos));
    if (pos == text.size()) return true;
    std::size_t length = 0;
    if (decode_at(text, pos, length) == kNoCharacter) return false;
    pos += length;
  }
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool contains_unicode_white_space(std::string_view text) {
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    if (is_unicode_white_space(decode_at(text, pos, length))) return true;
  }
  return false;
}

namespace {

// The length of the white-space character that ends `text`, or 0. Read from the end, any
// byte string (UTF-8 or not) gives the character the forward decoding gives: a lead byte is
// never a continuation byte, so no earlier sequence can take it in.
std::size_t trailing_white_space_length(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return 0;
  const auto from_end = [&](std::size_t k) { return static_cast<std::uint8_t>(text[n - k]); };
  const std::uint8_t last = from_end(1);
  if (last < 0x80) return is_unicode_white_space(last) ? 1 : 0;
  if ((last & 0xC0) != 0x80 || n < 2) return 0;
  // The two-byte white space is U+0085 and U+00A0; the three-byte ones lie in U+1680..U+3000.
  // There is none above U+FFFF.
  if (from_end(2) == 0xC2) return (last == 0x85 || last == 0xA0) ? 2 : 0;
  if (n < 3 || (from_end(2) & 0xC0) != 0x80 || (from_end(3) & 0xF0) != 0xE0) return 0;
  const char32_t c = (static_cast<char32_t>(from_end(3) & 0x0F) << 12) |
                     (static_cast<char32_t>(from_end(2) & 0x3F) << 6) | (last & 0x3F);
  // Below U+0800 the form is overlong and not a character.
  return c >= 0x800 && is_unicode_white_space(c) ? 3 : 0;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < text.size() && is_unicode_white_space(decode_at(text, begin, length))) {
    begin += length;
  }
  // Only the end is looked at, not the whole line.
  std::string_view rest = text.substr(begin);
  while (const std::size_t n = trailing_white_space_length(rest)) rest.remove_suffix(n);
  return rest;
}

std::string escaped_excerpt(std::string_view text, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t length = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += length) {
    const char32_t c = decode_at(text, pos, length);
    if (pos + length > max_bytes) {
      out += "...";
      break;
    }
    // C0 and C1 controls, DEL, the line and paragraph separators, and malformed bytes.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    if (c == kNoCharacter || control) {
      for (std::size_t i = pos; i < pos + length; ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
      }
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.append(text, pos, length);
    }
  }
  return out;
}

}  // namespace quellora
