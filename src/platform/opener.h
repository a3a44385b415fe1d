// Handing pages and programs to the desktop, always as an argument vector: nothing passes
// through a shell, so a link cannot turn into a command.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quellora {

// Runs `program args...` (found on PATH) with standard input and output on /dev/null and
// waits up to `wait` for it: a non-zero exit fails; still running after `wait` counts as
// started and the process is reaped in the background.
Status run_desktop_program(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds wait);

// `xdg-open <url>`. A text that starts with '-' is refused, since the opener would read it as
// an option.
Status open_with_desktop(std::string_view url);

// `x-terminal-emulator -e <program> <args...>`, not waited for.
Status open_in_terminal_window(const std::string& program, const std::vector<std::string>& args);

}  // namespace quellora
