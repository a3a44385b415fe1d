// Small UTF-8 rules shared by the checks on settings and identifiers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellora {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// How many bytes at the start of `text` are ASCII.
std::size_t ascii_prefix_length(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// True when some character of `text` is white space. Bytes that are not UTF-8 are not.
bool contains_unicode_white_space(std::string_view text);

// `text` without the white space at both ends. Bytes that are not UTF-8 are not white space.
std::string_view trim_unicode_white_space(std::string_view text);

// `text` as it may be quoted in an error text: at most `max_bytes` of it (cut at a character
// boundary, "..." marks the cut), with a backslash doubled and control characters and bytes
// that are not UTF-8 written as \xNN, so an outside name can neither flood nor forge the text
// around it.
std::string escaped_excerpt(std::string_view text, std::size_t max_bytes);

// The longest part of an outside name or value that an error text quotes.
inline constexpr std::size_t kMaxQuotedBytes = 64;

}  // namespace quellora
