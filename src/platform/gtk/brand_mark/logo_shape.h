// The logo's silhouette: the disc with the wave cut out of it, as the page's header draws it (a
// disc of radius 19.25 around the centre of a 64-unit square, crossed by a wave 4.5 units wide).
// The application icon fills it light on its dark square, the tray icon in one colour; both
// take it from here, so the two never drift apart.
#pragma once

#include <cairo.h>

#include <string>

namespace quellora {

// Appends the silhouette on the 64-unit grid to `cr`'s path: two closed pieces, the part of
// the disc above the wave and the part below it, filled with either fill rule.
void append_logo_shape(cairo_t* cr);

// The same outline, scaled by `scale` about the grid's centre, as the data of an SVG path on
// the grid ("M… C… Z…").
std::string logo_shape_svg_path(double scale = 1);

}  // namespace quellora
