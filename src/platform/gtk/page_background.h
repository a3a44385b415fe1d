// The page's own background colour, read from its style sheet by the build
// (quellora-page-colour): the window shows it until the page has painted, so no frame before
// the page shows another colour.
#pragma once

namespace quellora::gtk {

// 0xRRGGBB.
unsigned page_background_rgb();

}  // namespace quellora::gtk
