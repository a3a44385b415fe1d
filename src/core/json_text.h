// Checks on JSON texts from outside (files, the page) that the JSON library does not make.
#pragma once

#include <cstddef>
#include <string_view>

namespace quellora {

// The JSON library takes a NUL byte for the end of its input, so a value followed by a NUL and
// anything at all would read as a whole text. A NUL byte is never part of a JSON text: readers
// refuse a text that holds one, which makes them read the whole buffer by its length.
bool json_text_has_nul(std::string_view text);

// True when arrays and objects in `text` nest at most `max_depth` levels deep. It only scans the
// bytes (skipping strings), so it runs before any parse and whatever the nesting.
bool json_nesting_within(std::string_view text, std::size_t max_depth);

}  // namespace quellora
