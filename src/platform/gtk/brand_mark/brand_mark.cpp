/*
 * Draws the mark as cairo vector shapes and turns it into images, PNG bytes and icon theme files.
 * The theme writer goes size by size: it renders a surface, encodes it, which also frees it, and
 * writes the bytes to the path for that size. File errors come back as a Status.
 */
#include "platform/gtk/brand_mark/brand_mark.h"

#include "platform/gtk/brand_mark/logo_shape.h"

#include <cmath>
#include <fstream>
#include <string>
#include <system_error>

namespace quellora {
namespace {

// cairo_arc joins its start to the current point with a straight line, so the four corner arcs,
// taken clockwise from the top right, also yield the sides. With side 64 and radius 14 the first
// arc runs from (50, 0) to (64, 14).
void rounded_square(cairo_t* cr, double side, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, side - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, side - radius, side - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, side - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

void set_colour(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

void draw_brand_mark(cairo_t* cr, double size) {
  cairo_save(cr);
  // The mark is drawn on a 64-unit grid.
  cairo_scale(cr, size / 64.0, size / 64.0);

  rounded_square(cr, 64, 14);
  set_colour(cr, kBrandDark);
  cairo_fill(cr);

  // The disc with the wave cut out, so the square shows through as the wave.
  append_logo_shape(cr);
  set_colour(cr, kBrandLight);
  cairo_fill(cr);

  cairo_restore(cr);
}

cairo_surface_t* brand_mark_surface(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  draw_brand_mark(cr, size);
  cairo_destroy(cr);
  // Finishes pending drawing, so the pixels can be read directly.
  cairo_surface_flush(surface);
  return surface;
}

std::filesystem::path app_icon_theme_file(const std::filesystem::path& icons_dir, int size) {
  const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
  return icons_dir / "hicolor" / dimensions / "apps" / (std::string(kAppIconName) + ".png");
}

std::string png_bytes(cairo_surface_t* surface) {
  std::string bytes;
  cairo_surface_write_to_png_stream(
      surface,
      +[](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

Status write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return Error{"cannot make " + file.parent_path().string() + ": " + ec.message()};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the check below also catches a write that fails
  // only then, as on a full disk.
  out.close();
  if (!out) return Error{"cannot write " + file.string()};
  return {};
}

Status write_app_icon_theme(const std::filesystem::path& icons_dir) {
  // The first failure ends the loop; sizes already written stay on disk.
  for (int size : kAppIconSizes)
    if (Status s =
            write_file(app_icon_theme_file(icons_dir, size), png_bytes(brand_mark_surface(size)));
        !s.ok())
      return s;
  return {};
}

}  // namespace quellora
