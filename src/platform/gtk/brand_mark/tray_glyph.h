// The tray icon's glyph: the logo in one colour (the disc with the wave cut out), in a light
// shade for dark panels and a dark one for light panels, as a bitmap and as a symbolic SVG that
// tray hosts able to recolour icons tint themselves. Which shade a panel needs is chosen by
// contrast.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quellora {

enum class GlyphShade { light, dark };

// How much larger the glyph draws the logo's silhouette than the application icon, about the
// centre. A tray shows its icons at 16 to 24 pixels, where the application icon's proportions
// would leave the wave a pixel thin: the disc fills the icon but for a margin of two units, and
// the corners, where the XEmbed tray's panel is read, stay clear.
inline constexpr double kTrayGlyphScale = 30 / 19.25;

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

// The symbolic icon's name, for StatusNotifier hosts.
inline constexpr std::string_view kTraySymbolicIcon = "quellora-symbolic";

// The tray's icon folder holds, for each shade, the symbolic icon in a folder of its own (a
// StatusNotifier host is pointed at the folder its panel needs) and a bitmap for the XEmbed
// tray, which is given the file itself. Nothing in it is laid out as an icon theme, so GTK,
// which searches the folder as part of its own theme, finds no size folders there to look into.
// The folder of the symbolic icon of `shade`, relative to the icon folder.
std::string tray_symbolic_folder(GlyphShade shade);
// The bitmap of `shade`, relative to the icon folder.
std::string tray_bitmap_file(GlyphShade shade);

struct DrawnFile {
  std::string path;  // relative to the icon folder
  std::string bytes;
};
// Every file of the icon folder, drawn.
std::vector<DrawnFile> draw_tray_icon_files();

// Writes the symbolic icon into the hicolor theme under `icons_dir`, for desktops that look the
// tray's icon up by name in the installed themes.
Status write_tray_symbolic_icon(const std::filesystem::path& icons_dir);

}  // namespace quellora
