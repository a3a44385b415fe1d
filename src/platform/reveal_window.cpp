/*
 * Maps a null window and a failed show or focus to the same fixed error code.
 */
#include "platform/reveal_window.h"

namespace quellora {

Status reveal_window(MainWindow* window) {
  if (window == nullptr) return error_code("window_failed");
  (void)window->unminimize();
  if (!window->show()) return error_code("window_failed");
  if (!window->set_focus()) return error_code("window_failed");
  return {};
}

}  // namespace quellora
