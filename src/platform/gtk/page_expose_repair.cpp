#include "platform/gtk/page_expose_repair.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace quellora::gtk {
namespace {

// WebKitGTK (2.50) on an X server without a compositing manager and without a DMA-BUF device
// hands the web process's frames over in a shared-memory buffer stored upside down. When GTK
// asks for part of the view to be drawn again (a tooltip, a menu or another window uncovered
// it), WebKit flips the image and then paints the asked rectangle in the flipped coordinates,
// the mirror image of the one asked for, which GTK clips away: the uncovered area stays blank
// until the page next changes. A redraw of the whole view is painted right, so every Expose of
// the view's window queues one before GDK turns the Expose into its own, partial, redraw.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer view) {
  if (static_cast<XEvent*>(xevent)->type == Expose) gtk_widget_queue_draw(GTK_WIDGET(view));
  return GDK_FILTER_CONTINUE;
}

// X sends the Expose to the nearest window of the view's that is a real X window.
GdkWindow* x_window_of(GtkWidget* view) {
  GdkWindow* window = gtk_widget_get_window(view);
  while (window != nullptr && !gdk_window_has_native(window))
    window = gdk_window_get_parent(window);
  return window;
}

void on_realize(GtkWidget* view, gpointer) {
  if (GdkWindow* window = x_window_of(view)) gdk_window_add_filter(window, on_x_event, view);
}

void on_unrealize(GtkWidget* view, gpointer) {
  if (GdkWindow* window = x_window_of(view)) gdk_window_remove_filter(window, on_x_event, view);
}

}  // namespace

void repaint_whole_view_on_expose(GtkWidget* view) {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(view))) return;
  g_signal_connect(view, "realize", G_CALLBACK(on_realize), nullptr);
  g_signal_connect(view, "unrealize", G_CALLBACK(on_unrealize), nullptr);
  if (gtk_widget_get_realized(view)) on_realize(view, nullptr);
}

}  // namespace quellora::gtk
