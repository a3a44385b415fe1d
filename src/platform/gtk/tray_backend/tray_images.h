// The menu's state dots, drawn once in code (the icon itself is the brand mark module's glyph).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/tray.h"

namespace quellora::gtk {

// A new reference to the dot of `kind` (green 52,199,89; gray 142,142,147; orange 255,149,0).
GdkPixbuf* status_dot_pixbuf(StatusImageKind kind, int size);

}  // namespace quellora::gtk
