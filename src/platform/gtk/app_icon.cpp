/*
 * Renders the brand mark with cairo at the sizes of kAppIconSizes and converts the images to
 * pixbufs, leaving out a size whose conversion fails.
 */
#include "platform/gtk/app_icon.h"

#include "core/main_thread.h"
#include "platform/gtk/brand_mark/brand_mark.h"

namespace quellora::gtk {

GList* app_icon_pixbufs() {
  GList* icons = nullptr;
  for (int size : kAppIconSizes) {
    cairo_surface_t* surface = brand_mark_surface(size);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    if (pixbuf != nullptr) icons = g_list_append(icons, pixbuf);
  }
  return icons;
}

void set_app_icon(GtkWindow* window) {
  assert_main_thread();
  GList* icons = app_icon_pixbufs();
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(window, icons);
  // GTK holds its own references to the pixbufs, so the list and ours can go.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace quellora::gtk
