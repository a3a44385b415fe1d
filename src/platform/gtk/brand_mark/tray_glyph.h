// The tray icon's glyph: the logo reduced to one colour (a ring with a short tail), in a light
// shade for dark panels and a dark one for light panels, as a bitmap and as a symbolic SVG that
// tray hosts able to recolour icons tint themselves. Which shade a panel needs is chosen by
// contrast.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

enum class GlyphShade { light, dark };

// The glyph's colour in each shade, 0xRRGGBB.
unsigned glyph_colour(GlyphShade shade);

// WCAG relative luminance of an sRGB colour 0xRRGGBB, 0 (black) to 1 (white).
double relative_luminance(unsigned rgb);
// WCAG contrast ratio of two colours, 1 to 21.
double contrast_ratio(unsigned a, unsigned b);
// The shade that stands out more against a panel of colour `panel`.
GlyphShade glyph_shade_for_panel(unsigned panel);

// Draws the glyph of `shade` into the square (0, 0, size, size) of `cr`.
void draw_tray_glyph(cairo_t* cr, double size, GlyphShade shade);
// A new ARGB32 image of the glyph, `size` pixels square; the caller destroys it.
cairo_surface_t* tray_glyph_surface(int size, GlyphShade shade);
// The glyph as an SVG document, drawn with fills only (symbolic recolouring fills every shape).
std::string tray_glyph_svg(GlyphShade shade);

// The icon names: the symbolic one for StatusNotifier hosts, and one bitmap per shade.
inline constexpr std::string_view kTraySymbolicIcon = "quellora-symbolic";
std::string tray_bitmap_icon(GlyphShade shade);

// Writes an icon folder for a panel that needs `shade`: the symbolic SVG (both loose, for hosts
// that search the folder itself, and under hicolor/scalable/status, for hosts that read it as a
// theme) and the bitmaps of both shades.
Status write_tray_icon_folder(const std::filesystem::path& dir, GlyphShade shade);

// Writes the symbolic icon into the hicolor theme under `icons_dir`, for desktops that look the
// tray's icon up by name in the installed themes.
Status write_tray_symbolic_icon(const std::filesystem::path& icons_dir);

}  // namespace quellora
