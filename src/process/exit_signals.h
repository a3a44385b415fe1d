// SIGTERM, SIGINT and SIGHUP ask the host to end. From the first instruction of the launcher's
// `main` they are caught, never left to their default action, which would end the host
// unrecorded: start-up looks at its slow steps whether one came and ends there in order, and
// once the event loop runs its own handlers take them over.
//
// Caught rather than blocked: a child that a library starts (GLib's spawn, which WebKit uses
// for its processes while the window is built) inherits the signal mask, but exec gives a
// caught signal its default action again, so every child starts as it should.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

namespace quellora {

// First in the host's entry, before any thread starts: catches the exit signals and unblocks
// them, should whoever started the host have blocked them (one already pending is caught at
// once). `earlier`: where the launcher recorded one that came while it loaded the host.
void catch_exit_signals(const std::atomic<int>* earlier = nullptr);

// Whether an exit signal came since `catch_exit_signals`.
bool exit_signal_came();

// At the named step of start-up: whether an exit signal came, so that start-up ends here. In
// test mode, TAMBRIX_TEST_PAUSE_AT naming this step holds start-up here, after saying so on
// standard error, until an exit signal came (a minute at most).
bool leave_start_at(std::string_view step);

// Bounds the rest of start-up once an exit signal came: when `limit` passes after it before
// `end_start_exit_limit`, start-up is held in a step without a limit of its own, and the
// process ends by that signal. Runs a thread of its own until ended.
void start_exit_limit(std::chrono::milliseconds limit);

// Ends that bound: start-up has ended, or the event loop's handlers have the signals now.
void end_start_exit_limit();

}  // namespace quellora
