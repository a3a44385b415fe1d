// What the desktop offers beyond the window: the default opener, a terminal, a message dialog
// and the folder picker. Each has a failing default so that small test fakes need not carry it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quellora {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Opens a web page or file with the desktop's default program (argument vector, no shell).
  // Waits for the opener, up to its time limit, so it is never called on the main thread.
  virtual Status open_url(std::string_view) { return error_code("open_web_failed"); }
  // Starts `program args...` in a terminal window, again without a shell.
  virtual Status open_in_terminal(const std::string& /*program*/,
                                  const std::vector<std::string>& /*args*/) {
    return error_code("agent_login_failed");
  }

  // A non-modal message dialog; answers once it is shown, not when it is closed.
  virtual Status show_message_dialog(const std::string& /*title*/, const std::string& /*text*/) {
    return error_code("window_failed");
  }
  // The folder picker; blocks the calling thread (never the main thread) until the user
  // answers. An empty optional means the user cancelled.
  virtual Result<std::optional<std::filesystem::path>> pick_folder(
      const std::string& /*title*/, const std::optional<std::filesystem::path>& /*start*/) {
    return error_code("workspace_picker_failed");
  }
};

}  // namespace quellora
