// The main thread: the platform records it once at start-up (the GTK main thread), and
// functions that may only run there check it in debug builds.
#pragma once

namespace quellora {

// Records the calling thread as the main thread.
void record_main_thread();

// Whether the caller runs on the recorded main thread; false while none is recorded.
bool on_main_thread();

// Debug builds: ends the process with a message naming `where` when a main thread is recorded
// and the caller is another thread. Logic run without an event loop (its unit tests) records
// no main thread and is not checked. Release builds check nothing.
#ifdef NDEBUG
inline void assert_main_thread(const char* /*where*/ = nullptr) {}
#else
void assert_main_thread(const char* where = __builtin_FUNCTION());
#endif

}  // namespace quellora
