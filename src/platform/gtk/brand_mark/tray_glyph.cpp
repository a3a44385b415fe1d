#include "platform/gtk/brand_mark/tray_glyph.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/gtk/brand_mark/brand_mark.h"

namespace quellora {
namespace {

// The glyph on a 64-unit grid: a ring around (30, 30) between radii 16 and 24, and a tail, a
// bar 8 units wide with round ends, from (40, 40) to (54, 54).
constexpr double kCentre = 30, kOuter = 24, kInner = 16;
constexpr double kTailFrom = 40, kTailTo = 54, kTailHalfWidth = 4;

double channel(unsigned rgb, int shift) {
  const double c = ((rgb >> shift) & 0xff) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

void set_colour(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

std::string hex(unsigned rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffff);
  return text;
}

Status write_text(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return Error{"cannot make " + file.parent_path().string() + ": " + ec.message()};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return Error{"cannot write " + file.string()};
  return {};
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

GlyphShade glyph_shade_for_panel(unsigned panel) {
  return contrast_ratio(glyph_colour(GlyphShade::light), panel) >
                 contrast_ratio(glyph_colour(GlyphShade::dark), panel)
             ? GlyphShade::light
             : GlyphShade::dark;
}

void draw_tray_glyph(cairo_t* cr, double size, GlyphShade shade) {
  cairo_save(cr);
  cairo_scale(cr, size / 64, size / 64);
  set_colour(cr, glyph_colour(shade));
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_arc(cr, kCentre, kCentre, kOuter, 0, 2 * M_PI);
  cairo_new_sub_path(cr);
  cairo_arc(cr, kCentre, kCentre, kInner, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_line_width(cr, 2 * kTailHalfWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, kTailFrom, kTailFrom);
  cairo_line_to(cr, kTailTo, kTailTo);
  cairo_stroke(cr);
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
  // The tail as a filled outline: a bar across the diagonal with a half circle at each end.
  const double d = kTailHalfWidth / std::sqrt(2.0);
  char tail[256];
  std::snprintf(tail, sizeof tail,
                "M%.3f %.3fL%.3f %.3fA4 4 0 0 1 %.3f %.3fL%.3f %.3fA4 4 0 0 1 %.3f %.3fZ",
                kTailFrom + d, kTailFrom - d, kTailTo + d, kTailTo - d, kTailTo - d, kTailTo + d,
                kTailFrom - d, kTailFrom + d, kTailFrom + d, kTailFrom - d);
  const std::string colour = hex(glyph_colour(shade));
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
         "viewBox=\"0 0 64 64\">\n"
         "  <path fill=\"" +
         colour +
         "\" fill-rule=\"evenodd\" "
         "d=\"M6 30a24 24 0 1 0 48 0a24 24 0 1 0 -48 0ZM14 30a16 16 0 1 0 32 0a16 16 0 1 0 "
         "-32 0Z\"/>\n"
         "  <path fill=\"" +
         colour + "\" d=\"" + tail +
         "\"/>\n"
         "</svg>\n";
}

std::string tray_bitmap_icon(GlyphShade shade) {
  return shade == GlyphShade::light ? "quellora-tray-light" : "quellora-tray-dark";
}

Status write_tray_symbolic_icon(const std::filesystem::path& icons_dir) {
  return write_text(
      icons_dir / "hicolor" / "scalable" / "status" / (std::string(kTraySymbolicIcon) + ".svg"),
      tray_glyph_svg(GlyphShade::dark));
}

Status write_tray_icon_folder(const std::filesystem::path& dir, GlyphShade shade) {
  const std::string svg = tray_glyph_svg(shade);
  const std::string name = std::string(kTraySymbolicIcon) + ".svg";
  if (Status s = write_text(dir / name, svg); !s.ok()) return s;
  if (Status s = write_text(dir / "hicolor" / "scalable" / "status" / name, svg); !s.ok()) return s;
  for (GlyphShade bitmap : {GlyphShade::light, GlyphShade::dark})
    if (Status s =
            write_png(tray_glyph_surface(64, bitmap), dir / (tray_bitmap_icon(bitmap) + ".png"));
        !s.ok())
      return s;
  return {};
}

}  // namespace quellora
