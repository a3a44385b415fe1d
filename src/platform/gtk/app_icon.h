// The application icon on GTK: the brand mark at every theme size, given to a window (and as
// the default of every later window, such as dialogs).
#pragma once

#include <gtk/gtk.h>

namespace quellora::gtk {

// A new list of new pixbuf references, smallest first; free with g_list_free_full(list,
// g_object_unref).
GList* app_icon_pixbufs();

// Main thread.
void set_app_icon(GtkWindow* window);

}  // namespace quellora::gtk
