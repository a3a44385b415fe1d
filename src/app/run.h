// The host's entry: assembles the application and hands the main thread to its event loop.
#pragma once

namespace quellora {

// Never returns: the process ends with the event loop's status, with 0 when a running host
// took this launch over, or at once when a start step fails.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quellora
