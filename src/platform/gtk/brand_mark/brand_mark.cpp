#include "platform/gtk/brand_mark/brand_mark.h"

#include <cmath>
#include <string>
#include <system_error>

namespace quellora {
namespace {

void set_colour(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

void rounded_square(cairo_t* cr, double side, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, side - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, side - radius, side - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, side - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

void draw_brand_mark(cairo_t* cr, double size) {
  cairo_save(cr);
  // The mark is drawn on a 64-unit grid.
  cairo_scale(cr, size / 64.0, size / 64.0);

  rounded_square(cr, 64, 14);
  set_colour(cr, kBrandDark);
  cairo_fill(cr);

  cairo_arc(cr, 32, 32, 19.25, 0, 2 * M_PI);
  set_colour(cr, kBrandLight);
  cairo_fill(cr);

  // One period of a wave through the disc's centre, ending inside the disc.
  cairo_move_to(cr, 19, 33);
  cairo_curve_to(cr, 24, 24, 28, 24, 32, 32);
  cairo_curve_to(cr, 36, 40, 40, 40, 45, 31);
  cairo_set_line_width(cr, 4.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  set_colour(cr, kBrandDark);
  cairo_stroke(cr);

  cairo_restore(cr);
}

cairo_surface_t* brand_mark_surface(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  draw_brand_mark(cr, size);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

std::filesystem::path app_icon_theme_file(const std::filesystem::path& icons_dir, int size) {
  const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
  return icons_dir / "hicolor" / dimensions / "apps" / (std::string(kAppIconName) + ".png");
}

Status write_png(cairo_surface_t* surface, const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    cairo_surface_destroy(surface);
    return Error{"cannot make " + file.parent_path().string() + ": " + ec.message()};
  }
  const cairo_status_t written = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS)
    return Error{"cannot write " + file.string() + ": " + cairo_status_to_string(written)};
  return {};
}

Status write_app_icon_theme(const std::filesystem::path& icons_dir) {
  for (int size : kAppIconSizes)
    if (Status s = write_png(brand_mark_surface(size), app_icon_theme_file(icons_dir, size));
        !s.ok())
      return s;
  return {};
}

}  // namespace quellora
