/*
 * Reveals the main window and answers null; whatever error the reveal gave is replaced by
 * window_failed.
 */
#include "commands/command_bodies.h"
#include "platform/window_control.h"

namespace quellora {

CommandResult show_main_window_command(WindowControl& app) {
  Status shown = app.reveal_main_window();
  if (!shown) return error_code("window_failed");
  return std::string("null");
}

}  // namespace quellora
