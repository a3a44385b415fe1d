// The host's entry: assembles the application and hands the main thread to its event loop.
#pragma once

namespace quellora {

// Answers the event loop's status once the host's threads are joined, or 0 when a running
// host took this launch over. A failed start step ends the process at once, and so does a
// shutdown that outlasts its time limit.
int run(int argc, char** argv);

}  // namespace quellora
