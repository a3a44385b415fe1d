// Handing work to the GTK main thread. The thread that built the application is the main
// thread; work handed over before the loop runs waits until it does, and work handed over
// after the loop ended is dropped (waiting callers are released).
#pragma once

#include <chrono>
#include <functional>

namespace quellora::gtk {

// Records the calling thread as the main thread.
void mark_main_thread();
bool on_main_thread();

// Posts `task` to the main loop without waiting; false once the loop has ended.
bool post_to_main(std::function<void()> task);

// Runs `task` on the main thread and waits; runs it at once when called there. Answers false
// when the task could not run because the loop has ended.
bool run_on_main(const std::function<void()>& task);

// Called on the main thread when the loop has ended: drops work posted later.
void close_main_queue();

// On the main thread after the loop has ended: runs `work` on a thread of its own while this
// thread keeps dispatching what is still queued (posted work is dropped, so callers waiting
// for a hand-over are released). Answers whether `work` finished before `deadline`; when it did
// not, its thread is left running.
bool finish_off_main(const std::function<void()>& work,
                     std::chrono::steady_clock::time_point deadline);

}  // namespace quellora::gtk
