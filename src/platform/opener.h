// Handing pages and programs to the desktop, always as an argument vector: nothing passes
// through a shell, so a link cannot turn into a command.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quellora {

// How long the desktop's opener may take. Without a desktop environment it can wait for the
// browser it starts, so the limit is what keeps a caller from waiting for as long as that.
inline constexpr std::chrono::milliseconds kDesktopOpenLimit{10000};

// Runs `program args...` (found on PATH) with standard input and output on /dev/null and
// waits for it, up to `limit`. A non-zero exit fails; so does a run past the limit, which is
// killed and reaped. Blocks its caller: never call it on the main thread.
Status run_desktop_program(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit);

// `xdg-open <url>` under `limit`. A text that starts with '-' is refused, since the opener
// would read it as an option.
Status open_with_desktop(std::string_view url, std::chrono::milliseconds limit = kDesktopOpenLimit);

// `x-terminal-emulator -e <program> <args...>`, not waited for.
Status open_in_terminal_window(const std::string& program, const std::vector<std::string>& args);

}  // namespace quellora
