#include "platform/gtk/display_loss_handler.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>

namespace quellora::gtk {
namespace {

std::function<void()>* g_on_lost = nullptr;

int on_display_io_error(Display*) {
  if (g_on_lost != nullptr) (*g_on_lost)();
  std::_Exit(1);  // Xlib would end the process on return anyway
}

}  // namespace

void install_display_loss_handler(std::function<void()> on_lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  g_on_lost = new std::function<void()>(std::move(on_lost));  // lives as long as the process
  XSetIOErrorHandler(on_display_io_error);
}

}  // namespace quellora::gtk
