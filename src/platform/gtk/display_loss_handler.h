// The X display's I/O error handler. Xlib ends the process when the handler returns, and the
// toolkit cannot go on without its display, so `on_lost` must end the process itself.
#pragma once

#include <functional>

namespace quellora::gtk {

// Installs the handler when the default display is an X11 display; one handler per process.
void install_display_loss_handler(std::function<void()> on_lost);

}  // namespace quellora::gtk
