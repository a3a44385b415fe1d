// Decoding bytes from the Relay as UTF-8 where each invalid sequence becomes U+FFFD, replacing
// the longest prefix of a valid sequence as one character (the usual "maximal subpart" rule).
#pragma once

#include <string>
#include <string_view>

namespace quellora {

std::string utf8_lossy(std::string_view bytes);

}  // namespace quellora
