#include "core/unicode_text.h"

#include <cstddef>
#include <cstdint>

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

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    if (decode_at(text, pos, length) == kNoCharacter) return false;
  }
  return true;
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

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < text.size() && is_unicode_white_space(decode_at(text, begin, length))) {
    begin += length;
  }
  std::size_t end = begin;
  // The end of the last character that is not white space.
  for (std::size_t pos = begin; pos < text.size(); pos += length) {
    if (!is_unicode_white_space(decode_at(text, pos, length))) end = pos + length;
  }
  return text.substr(begin, end - begin);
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
