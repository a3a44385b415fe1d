// The page's background colour as its style sheet gives it: the background of the `body` rule
// (custom properties of `:root` resolved), or, where that is a gradient, its first colour, the
// one at the top of the page. Rules inside @media and other at-rules are variants, not the
// page's own colour, and are passed over.
#pragma once

#include <optional>
#include <string_view>

namespace quellora {

// 0xRRGGBB, or none when the style sheet gives the body no colour this can read (#rgb,
// #rrggbb, rgb(), as a colour or a gradient's first stop).
std::optional<unsigned> css_background_colour(std::string_view css);

}  // namespace quellora
