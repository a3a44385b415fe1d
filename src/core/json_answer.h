// Reading JSON that other programs and services answer the host. The library keeps the last of
// repeated members and copies values recursively, so both are settled before anything reads or
// copies the value.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quellora {

// Deeper than any answer the host understands; far below what a recursive copy can take.
inline constexpr std::size_t kMaxAnswerDepth = 64;

// The value of an answer, or nothing when the text holds a NUL byte, nests arrays and objects
// deeper than kMaxAnswerDepth, is not one JSON value, or repeats a member name in any object.
std::optional<nlohmann::json> read_json_answer(std::string_view text);

}  // namespace quellora
