#include "commands/command_bodies.h"
#include "platform/app_handle.h"

namespace quellora {

CommandResult show_main_window_command(AppHandle& app) {
  Status shown = app.reveal_main_window();
  if (!shown) return error_code("window_failed");
  return std::string("null");
}

}  // namespace quellora
