/*
 * Copies a byte string to a new one, putting U+FFFD in place of ill-formed UTF-8. The loop skips
 * ASCII runs and measures one multi-byte sequence at a time; a valid one only moves the position
 * on, so output is written at a bad sequence and once at the end.
 */
#include "relay/utf8_lossy.h"

#include "core/unicode_text.h"

namespace quellora {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid sequence at `i`, or 0 with `bad` set to how many bytes to replace.
std::size_t valid_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Only the second byte has a narrowed range: from A0 after E0, which shuts out overlong forms,
    // and up to 9F after ED, which shuts out surrogates.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      // The mismatching byte is not consumed but read afresh: E2 82 41 gives one U+FFFD, then A.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Valid stretches are copied whole; only an invalid sequence breaks one.
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_prefix_length(bytes.substr(i));
    if (i == bytes.size()) break;
    std::size_t bad = 0;
    const std::size_t n = valid_length(bytes, i, bad);
    if (n > 0) {
      i += n;
      continue;
    }
    out.append(bytes.substr(copied, i - copied));
    out.append(kReplacement);
    i += bad;
    copied = i;
  }
  out.append(bytes.substr(copied));
  return out;
}

}  // namespace quellora
