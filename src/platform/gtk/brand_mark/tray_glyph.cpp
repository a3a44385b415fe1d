/*
 * Picks the glyph's shade by contrast and renders the logo outline in it, through cairo for
 * bitmaps and as path text for SVG. Both routes enlarge the outline by kTrayGlyphScale about the
 * grid's centre, so the two formats match in shape. The tray folder's files are returned as bytes
 * in memory, while the symbolic theme icon is written to disk.
 */
#include "platform/gtk/brand_mark/tray_glyph.h"

#include <cmath>
#include <cstdio>

#include "platform/gtk/brand_mark/brand_mark.h"
#include "platform/gtk/brand_mark/logo_shape.h"

namespace quellora {
namespace {

// Undoes the sRGB transfer curve for the channel at bit `shift`, since the luminance weights apply
// to linear light: 0x80 is about 0.502 and becomes about 0.216.
double channel(unsigned rgb, int shift) {
  const double c = ((rgb >> shift) & 0xff) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::string hex(unsigned rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffff);
  return text;
}

}  // namespace

unsigned glyph_colour(GlyphShade shade) {
  return shade == GlyphShade::light ? 0xffffff : 0x000000;
}

double relative_luminance(unsigned rgb) {
  return 0.2126 * channel(rgb, 16) + 0.7152 * channel(rgb, 8) + 0.0722 * channel(rgb, 0);
}

double contrast_ratio(unsigned a, unsigned b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A tie goes to dark. For a panel of 0x808080, luminance about 0.216, white gives 1.05 / 0.266,
// about 3.9, and black 0.266 / 0.05, about 5.3, so dark is chosen.
GlyphShade glyph_shade_for_panel(unsigned panel) {
  return contrast_ratio(glyph_colour(GlyphShade::light), panel) >
                 contrast_ratio(glyph_colour(GlyphShade::dark), panel)
             ? GlyphShade::light
             : GlyphShade::dark;
}

void draw_tray_glyph(cairo_t* cr, double size, GlyphShade shade) {
  cairo_save(cr);
  cairo_scale(cr, size / 64, size / 64);
  // Moves the grid's centre to the origin and back around the scaling, so the glyph grows about
  // (32, 32): the disc's radius becomes 30 and it spans 2 to 62.
  cairo_translate(cr, 32, 32);
  cairo_scale(cr, kTrayGlyphScale, kTrayGlyphScale);
  cairo_translate(cr, -32, -32);
  set_colour(cr, glyph_colour(shade));
  append_logo_shape(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

cairo_surface_t* tray_glyph_surface(int size, GlyphShade shade) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  draw_tray_glyph(cr, size, shade);
  cairo_destroy(cr);
  return surface;
}

std::string tray_glyph_svg(GlyphShade shade) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
         "viewBox=\"0 0 64 64\">\n"
         "  <path fill=\"" +
         hex(glyph_colour(shade)) + "\" d=\"" + logo_shape_svg_path(kTrayGlyphScale) +
         "\"/>\n"
         "</svg>\n";
}

std::string tray_symbolic_folder(GlyphShade shade) {
  return shade == GlyphShade::light ? "for-dark-panel" : "for-light-panel";
}

std::string tray_bitmap_file(GlyphShade shade) {
  return shade == GlyphShade::light ? "quellora-tray-light.png" : "quellora-tray-dark.png";
}

std::vector<DrawnFile> draw_tray_icon_files() {
  std::vector<DrawnFile> files;
  for (GlyphShade shade : {GlyphShade::light, GlyphShade::dark}) {
    files.push_back({tray_symbolic_folder(shade) + "/" + std::string(kTraySymbolicIcon) + ".svg",
                     tray_glyph_svg(shade)});
    // png_bytes destroys the surface, so nothing is left to free here.
    files.push_back({tray_bitmap_file(shade), png_bytes(tray_glyph_surface(64, shade))});
  }
  return files;
}

Status write_tray_symbolic_icon(const std::filesystem::path& icons_dir) {
  return write_file(
      icons_dir / "hicolor" / "scalable" / "status" / (std::string(kTraySymbolicIcon) + ".svg"),
      tray_glyph_svg(GlyphShade::dark));
}

}  // namespace quellora
