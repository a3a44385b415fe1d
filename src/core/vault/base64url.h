// URL-safe base64 without padding, decoded strictly so that each byte string has exactly one
// accepted text: no '=', no other alphabet, no impossible length, no stray leftover bits.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellora {

std::string base64url_encode(std::span<const unsigned char> bytes);
std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text);

// True exactly when `text` decodes to 32 bytes (43 characters).
bool is_base64url_key32(std::string_view text);

}  // namespace quellora
