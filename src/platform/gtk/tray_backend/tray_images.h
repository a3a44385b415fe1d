// The tray's pictures, drawn once in code: the 64x64 icon (black, the logo in the alpha
// channel) and the three 14x14 state dots.
#pragma once

#include <filesystem>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/result.h"
#include "platform/tray.h"

namespace quellora::gtk {

// A new reference to the icon picture.
GdkPixbuf* tray_icon_pixbuf();
// A new reference to the dot of `kind` (green 52,199,89; gray 142,142,147; orange 255,149,0).
GdkPixbuf* status_dot_pixbuf(StatusImageKind kind, int size);

// Writes the icon as "<dir>/quellora-tray.png" (AppIndicator loads icons by name from a
// folder); answers the icon name.
Result<std::string> write_tray_icon(const std::filesystem::path& dir);

}  // namespace quellora::gtk
