/*
 * Draws a coloured dot with cairo on a square that starts out transparent and hands it back as a
 * GdkPixbuf. The two libraries lay out pixels differently, so the finished drawing is converted
 * pixel by pixel into a buffer of its own.
 */
#include "platform/gtk/tray_backend/tray_images.h"

#include <cairo.h>

#include <cmath>

namespace quellora::gtk {
namespace {

GdkPixbuf* from_surface(cairo_surface_t* surface, int size) {
  // Cairo may still hold drawing back; flushing is required before its pixels are read directly.
  cairo_surface_flush(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  const unsigned char* src = cairo_image_surface_get_data(surface);
  const int src_stride = cairo_image_surface_get_stride(surface);
  unsigned char* dst = gdk_pixbuf_get_pixels(pixbuf);
  const int dst_stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Cairo keeps premultiplied native-endian ARGB; the pixbuf wants straight RGBA.
      const auto* p = reinterpret_cast<const uint32_t*>(src + std::ptrdiff_t{y} * src_stride) + x;
      const unsigned a = (*p >> 24) & 0xff;
      unsigned char* q = dst + std::ptrdiff_t{y} * dst_stride + std::ptrdiff_t{x} * 4;
      for (int c = 0; c < 3; ++c) {
        const unsigned v = (*p >> (16 - 8 * c)) & 0xff;
        // Undoes the premultiplication: alpha 128 with a stored 26 gives 26 * 255 / 128 = 51.
        // Alpha 0 would divide by zero, so it becomes black.
        q[c] = a == 0 ? 0 : static_cast<unsigned char>(std::min(255u, v * 255 / a));
      }
      q[3] = static_cast<unsigned char>(a);
    }
  }
  return pixbuf;
}

}  // namespace

GdkPixbuf* status_dot_pixbuf(StatusImageKind kind, int size) {
  // Gray stays for a kind that is neither green nor orange.
  double r = 142, g = 142, b = 147;
  if (kind == StatusImageKind::green) r = 52, g = 199, b = 89;
  if (kind == StatusImageKind::orange) r = 255, g = 149, b = 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, r / 255, g / 255, b / 255);
  // A filled circle of 24/56 of the picture, centred, as the status pictures are drawn.
  cairo_arc(cr, size / 2.0, size / 2.0, size * 12.0 / 56.0, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  // The pixbuf has its own copy of the pixels, so the surface can go right after.
  GdkPixbuf* pixbuf = from_surface(surface, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace quellora::gtk
