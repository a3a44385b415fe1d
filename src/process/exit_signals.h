// SIGTERM, SIGINT and SIGHUP ask the host to end. From the first instruction of `main` they are
// caught, never left to their default action, which would end the host unrecorded: start-up
// looks at its slow steps whether one came and ends there in order, once the event loop runs its
// own handlers take them over, and they stay caught until the process ends. One that comes
// before `main` runs, while the loader maps the toolkit's libraries, takes its default action:
// nothing of the host exists yet then, no lock, no record, no child.
//
// Once one came, the host ends within a bound however its threads are held (a library's
// synchronous call on the main thread, say): by the orderly exit when that can run, otherwise
// by that signal, which ends the Relay and every child group through their guards as a kill
// does.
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

// How long the host may take to end once an exit signal came while its event loop runs: the
// orderly exit, with the Relay's own stop of up to about 6 s, fits with room to spare.
inline constexpr std::chrono::seconds kExitSignalLimit{10};

// First in `main`, before any thread starts: catches the exit signals and unblocks them,
// should whoever started the host have blocked them (one already pending is caught at once).
void catch_exit_signals();

// Whether an exit signal came since `catch_exit_signals`.
bool exit_signal_came();

// At the named step of start-up: whether an exit signal came, so that start-up ends here. In
// test mode, TAMBRIX_TEST_PAUSE_AT naming this step holds start-up here, after saying so on
// standard error, until an exit signal came (a minute at most).
bool leave_start_at(std::string_view step);

// The same pause at a named step after start-up: it holds until an exit signal comes that
// came after the pause began (a minute at most).
void pause_for_exit_signal_at(std::string_view step);

// In test mode, TAMBRIX_TEST_PAUSE_AT naming `step` holds the calling thread here for a minute
// whatever comes, after saying so on standard error: a thread held in a library's call.
void hold_at(std::string_view step);

// Bounds the rest of start-up once an exit signal came: when `limit` passes after it before
// `end_start_exit_limit`, start-up is held in a step without a limit of its own, and the
// process ends by that signal. Runs a thread of its own until ended.
void start_exit_limit(std::chrono::milliseconds limit);

// Ends that bound: start-up has ended, or the event loop's handlers have the signals now.
void end_start_exit_limit();

// Once the event loop's handlers have taken the exit signals over: puts the host's own handler
// in front of them again, passing every signal on to them, and from the first exit signal (at
// once when one came already) the process ends by that signal when it has not ended within
// `limit`. Nothing disarms that bound: the process ends within it either way. The handler stays
// until the process ends, so a signal at the very end of an exit is caught too.
void bound_exit_signals(std::chrono::seconds limit);

// For an exit signal that the event loop's handler met: starts that bound, should the signal
// have come before the host's handler was in front again.
void bound_exit_after(int sig);

}  // namespace quellora
