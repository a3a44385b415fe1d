// SIGTERM, SIGINT and SIGHUP ask the host to end. From the first instruction of `main` they are
// caught, never left to their default action, which would end the host unrecorded: start-up
// looks at its slow steps whether one came and ends there in order, and once the event loop runs
// its own handlers take them over. One that comes before `main` runs, while the loader maps the
// toolkit's libraries, takes its default action: nothing of the host exists yet then, no lock,
// no record, no child.
//
// Caught rather than blocked: a child that a library starts (GLib's spawn, which WebKit uses
// for its processes while the window is built) inherits the signal mask, but exec gives a
// caught signal its default action again, so every child starts as it should.
#pragma once

#include <signal.h>

#include <chrono>
#include <string_view>

namespace quellora {

inline constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// First in `main`, before any thread starts: catches the exit signals and unblocks them,
// should whoever started the host have blocked them (one already pending is caught at once).
void catch_exit_signals();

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
