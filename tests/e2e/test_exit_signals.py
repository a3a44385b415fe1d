"""SIGTERM, SIGINT and SIGHUP at any moment of the real host's start, on a paired computer
(so a Relay would be started): the host ends in order with status 0 and leaves no Relay
running. Before its set-up recorded `desktop_started` it records nothing; from then on the
lifecycle log shows the exit request and `desktop_exited`.

The moments: at exec (the signal pending and blocked when the host is executed), at the named
steps of start-up (test mode's TAMBRIX_TEST_PAUSE_AT holds the host there until the signal
came), when `desktop_started` appears, and once the Relay runs. Before `main`, while the loader
maps the toolkit's libraries, the signal takes its default action: nothing of the host exists
yet. And a start held in a step without a limit of its own (a session bus that never answers)
still ends after the signal."""

import os
import select
import signal
import socket
import unittest

from harness import (Desktop, WAIT, build_dir, child_pids, host_binary, pid_alive, process_name,
                     processes_running, wait_for)
from test_display_loss import lifecycle, pair, relay_of
from test_host_exit import OWN_THREADS

SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)

# Steps before the set-up, and the set-up's own before it makes the shared state.
BEFORE_SETUP = ("configured", "window", "recovered")
IN_SETUP = ("settings", "credentials")


def pending_at_exec(sig):
    """Runs in the child before exec: the signal is blocked and pending when the host starts."""
    def prepare():
        signal.pthread_sigmask(signal.SIG_BLOCK, {sig})
        os.kill(os.getpid(), sig)
    return prepare


def opened_for_writing(fifo):
    """The pipe's write end, once a reader has it open; None before."""
    try:
        return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None


def relays_of(desk):
    """The Relay processes running for this desktop's HOME."""
    return [pid for pid in processes_running(os.path.join(build_dir(), "quellora-core"),
                                             "HOME=" + desk.home) if pid_alive(pid)]


def held_back_signals(pid):
    """Which of the exit signals the process blocks or ignores."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = int(value.strip(), 16) if name in ("SigBlk", "SigIgn") else None
    return [s.name for s in SIGNALS if (fields["SigBlk"] | fields["SigIgn"]) & (1 << (s - 1))]


def events_of(desk, pid):
    return [r["event"] for r in lifecycle(desk) if r.get("desktop_pid") == pid]


class ExitSignalsAtStart(unittest.TestCase):
    def start(self, desk, sig, *args, pause=None, **kw):
        if pause is None:
            desk.env.pop("TAMBRIX_TEST_PAUSE_AT", None)
        else:
            desk.env["TAMBRIX_TEST_PAUSE_AT"] = pause
        log = "host-%s-%s.log" % (pause or "run", sig.name)
        # Written as the last step of the host's normal return.
        self.threads_at_exit = os.path.join(desk.root, log + ".threads")
        desk.env["TAMBRIX_TEST_THREADS_AT_EXIT"] = self.threads_at_exit
        return desk._spawn([host_binary(), *args], log, **kw), log

    def assert_orderly_end(self, desk, host, log, started):
        """Status 0 through the normal return with no thread of the host's own left, the exit
        recorded when the start was (`started`; None: whichever it was), and no Relay left."""
        self.assertEqual(host.wait(timeout=WAIT), 0, desk.read_log(log))
        with open(self.threads_at_exit) as f:
            left = sorted(set(f.read().split("\n")) & OWN_THREADS)
        self.assertEqual(left, [])
        events = events_of(desk, host.pid)
        if started is None:
            started = bool(events)
        if started:
            self.assertEqual(events[0], "desktop_started", events)
            self.assertIn("desktop_exited", events)
            self.assertLess(events.index("desktop_exit_requested"),
                            events.index("desktop_exited"), events)
            requested = [r for r in lifecycle(desk) if r.get("desktop_pid") == host.pid and
                         r["event"] == "desktop_exit_requested"]
            self.assertIsNone(requested[0].get("exit_code"), "the signal's request has no code")
        else:
            self.assertEqual(events, [], "nothing recorded before the start was")
        wait_for(lambda: relays_of(desk) == [], what="no Relay left running")
        return events

    def test_a_signal_pending_at_exec(self):
        with Desktop() as desk:
            pair(desk)
            for sig in SIGNALS:
                with self.subTest(signal=sig.name):
                    host, log = self.start(desk, sig, preexec_fn=pending_at_exec(sig))
                    self.assert_orderly_end(desk, host, log, started=False)

    def test_a_signal_before_main_takes_its_default_action(self):
        # The loader held reading WebKit's library: a pipe stands in for it, which it opens and
        # reads until the test lets it go. Nothing of the host has run yet, so nothing is left
        # behind: no record, no child, and the next launch starts as usual.
        with Desktop() as desk:
            pair(desk)
            folder = os.path.join(desk.root, "libraries")
            os.makedirs(folder)
            held = os.path.join(folder, "libwebkit2gtk-4.1.so.0")
            desk.env["LD_LIBRARY_PATH"] = folder
            for sig in SIGNALS:
                with self.subTest(signal=sig.name):
                    os.mkfifo(held)
                    host, log = self.start(desk, sig)
                    # Opening the pipe for writing succeeds once the loader has it open.
                    writer = wait_for(lambda: opened_for_writing(held) or host.poll() is not None,
                                      what="the loader at the held library")
                    self.assertIsNone(host.poll(), desk.read_log(log))
                    self.assertEqual(child_pids(host.pid), [])
                    host.send_signal(sig)
                    os.close(writer)
                    self.assertEqual(host.wait(timeout=WAIT), -sig, desk.read_log(log))
                    self.assertEqual(events_of(desk, host.pid), [])
                    os.remove(held)
            del desk.env["LD_LIBRARY_PATH"]
            host, log = self.start(desk, signal.SIGTERM, "--background")
            wait_for(lambda: relay_of(host) or host.poll() is not None, what="the Relay")
            host.send_signal(signal.SIGTERM)
            self.assert_orderly_end(desk, host, log, started=True)

    def test_a_signal_at_each_step_of_the_start(self):
        with Desktop() as desk:
            pair(desk)
            for i, step in enumerate(BEFORE_SETUP + IN_SETUP):
                for sig in SIGNALS:
                    with self.subTest(step=step, signal=sig.name):
                        args = ("--background",) if i % 2 else ()
                        host, log = self.start(desk, sig, *args, pause=step)
                        wait_for(lambda: "paused at " + step in desk.read_log(log) or
                                 host.poll() is not None, what="the pause at " + step)
                        host.send_signal(sig)
                        events = self.assert_orderly_end(desk, host, log,
                                                         started=step in IN_SETUP)
                        # Left before the state was made: nothing asked for the Relay.
                        self.assertNotIn("start_requested", events)

    def test_a_signal_as_the_start_goes_on(self):
        # Right after `main` began (its guard forker is up), once the start was recorded, and
        # once the Relay runs.
        moments = {
            "main": lambda desk, host: [p for p in child_pids(host.pid)
                                        if process_name(p) == "quellora-guard"],
            "started": lambda desk, host: events_of(desk, host.pid),
            "relay": lambda desk, host: relay_of(host),
        }
        with Desktop() as desk:
            pair(desk)
            for moment, reached in moments.items():
                for sig in SIGNALS:
                    with self.subTest(moment=moment, signal=sig.name):
                        host, log = self.start(desk, sig, "--background")
                        wait_for(lambda: reached(desk, host) or host.poll() is not None,
                                 what=moment)
                        if moment == "relay":
                            # WebKit's processes, started while the window was built, take
                            # these signals as any program does.
                            webkit = [p for p in child_pids(host.pid)
                                      if process_name(p).startswith("WebKit")]
                            self.assertTrue(webkit)
                            for pid in webkit:
                                self.assertEqual(held_back_signals(pid), [], process_name(pid))
                        host.send_signal(sig)
                        # Right after `main` the start may or may not be recorded yet.
                        self.assert_orderly_end(desk, host, log,
                                                started=None if moment == "main" else True)

    def test_a_second_launch_asked_to_end_leaves_the_running_host_alone(self):
        with Desktop() as desk:
            first = desk.start_host("--background")
            desk.wait_started(first)
            for sig in SIGNALS:
                with self.subTest(signal=sig.name):
                    second, log = self.start(desk, sig, preexec_fn=pending_at_exec(sig))
                    self.assertEqual(second.wait(timeout=WAIT), 0, desk.read_log(log))
                    self.assertEqual(events_of(desk, second.pid), [])
            # The running host stopped, so a later launch waits for its answer: the signal ends
            # that wait too.
            os.kill(first.pid, signal.SIGSTOP)
            try:
                second, log = self.start(desk, signal.SIGTERM)
                wait_for(lambda: [p for p in child_pids(second.pid)
                                  if process_name(p) == "quellora-guard"] or
                         second.poll() is not None, what="the second launch's start")
                second.send_signal(signal.SIGTERM)
                self.assertEqual(second.wait(timeout=WAIT), 0, desk.read_log(log))
                self.assertNotIn("error", desk.read_log(log))
            finally:
                os.kill(first.pid, signal.SIGCONT)
            self.assertIsNone(first.poll(), "the running host goes on")
            self.assertEqual(events_of(desk, first.pid), ["desktop_started"])

    def test_a_start_held_where_nothing_limits_it_still_ends_on_the_signal(self):
        # A session bus that takes the connection and never answers: the toolkit's first
        # connection to it, made while the window is built, waits for ever. The signal ends the
        # host all the same, by itself once start-up has not ended within its limit.
        with Desktop() as desk, socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as bus:
            path = os.path.join(desk.root, "session-bus")
            bus.bind(path)
            bus.listen(8)  # connections wait in the backlog, never accepted
            desk.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + path
            host, log = self.start(desk, signal.SIGTERM)
            wait_for(lambda: select.select([bus], [], [], 0)[0] or host.poll() is not None,
                     what="the host's connection to the bus")
            host.send_signal(signal.SIGTERM)
            self.assertEqual(host.wait(timeout=WAIT), -signal.SIGTERM, desk.read_log(log))
            self.assertIn("did not end within", desk.read_log(log))

if __name__ == "__main__":
    unittest.main()
