// Makes the web view repaint all of itself when the X server says part of it must be drawn
// again (see the source for why).
#pragma once

#include <gtk/gtk.h>

namespace quellora::gtk {

// Main thread, once, before or after `view` is realised. Does nothing off X11.
void repaint_whole_view_on_expose(GtkWidget* view);

}  // namespace quellora::gtk
