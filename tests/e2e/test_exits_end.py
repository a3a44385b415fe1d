"""Once an exit signal came to the running host, the host ends, whatever else comes and however
its main thread is held.

- A second signal at the very end of an orderly exit, after `desktop_exited` was recorded and
  the application is gone (test mode's TAMBRIX_TEST_PAUSE_AT=exited holds the host there until
  one more exit signal came), is caught like the first: the host still ends with status 0.
- A Relay slow to stop (it ignores SIGTERM, so its stop waits the full 5 s before it kills the
  Relay's group): the orderly exit still fits in the bound and ends with status 0.
- A main thread held as a library's synchronous call can hold it (TAMBRIX_TEST_PAUSE_AT=running
  holds it in the event loop, a minute long whatever comes): the loop cannot run the orderly
  exit, so the host ends by the signal itself once the bound passed, and its Relay and the
  guards of its process groups end with it as after a kill."""

import os
import signal
import unittest

from harness import Desktop, WAIT, host_binary, pid_alive, wait_for
from test_display_loss import pair, relay_of
from test_exit_signals import SIGNALS, events_of, relays_of
from test_host_killed import RELAY, guards_of, install_program, read_pids

# The stand-in Relay of the kill tests, and what it starts, deaf to SIGTERM.
DEAF_RELAY = RELAY.replace("#!/bin/sh\n", "#!/bin/sh\ntrap '' TERM\n", 1)


class ExitsEnd(unittest.TestCase):
    def start(self, desk, pause, log):
        desk.env["TAMBRIX_TEST_PAUSE_AT"] = pause
        host = desk._spawn([host_binary(), "--background"], log)
        relay = wait_for(lambda: relay_of(host) or host.poll() is not None, what="the Relay")
        self.assertIsNone(host.poll(), desk.read_log(log))
        return host, relay

    def test_a_second_signal_at_the_very_end_of_the_exit_is_caught(self):
        with Desktop() as desk:
            pair(desk)
            for sig in SIGNALS:
                with self.subTest(signal=sig.name):
                    log = "host-exited-%s.log" % sig.name
                    host, _ = self.start(desk, "exited", log)
                    host.send_signal(sig)
                    wait_for(lambda: "paused at exited" in desk.read_log(log) or
                             host.poll() is not None, what="the end of the exit")
                    self.assertIsNone(host.poll(), desk.read_log(log))
                    events = events_of(desk, host.pid)
                    self.assertIn("desktop_exited", events)
                    host.send_signal(sig)
                    self.assertEqual(host.wait(timeout=WAIT), 0, desk.read_log(log))
                    self.assertEqual(events_of(desk, host.pid).count("desktop_exit_requested"),
                                     events.count("desktop_exit_requested"),
                                     "the application was gone")
                    wait_for(lambda: relays_of(desk) == [], what="no Relay left running")

    def test_a_relay_slow_to_stop_still_ends_in_order(self):
        with Desktop() as desk:
            pair(desk)
            host = desk._spawn([install_program(desk, DEAF_RELAY, forker=True), "--background"],
                               "host.log")
            relay, child = wait_for(lambda: read_pids(os.path.join(desk.home, "relay-child.pid")),
                                    what="the Relay and its child")
            host.send_signal(signal.SIGTERM)
            self.assertEqual(host.wait(timeout=WAIT), 0, desk.read_log("host.log"))
            self.assertIn("desktop_exited", events_of(desk, host.pid))
            for pid in (relay, child):
                self.assertFalse(pid_alive(pid), "the Relay's group was killed")

    def test_a_held_main_thread_ends_by_the_signal_with_its_relay_and_guards(self):
        with Desktop() as desk:
            pair(desk)
            host, relay = self.start(desk, "running", "host.log")
            wait_for(lambda: "paused at running" in desk.read_log("host.log"),
                     what="the held main thread")
            guards = wait_for(lambda: guards_of(relay), what="the Relay's guard")
            host.send_signal(signal.SIGTERM)
            # Past the hold, a minute on, the orderly exit would end it with status 0.
            self.assertEqual(host.wait(timeout=WAIT), -signal.SIGTERM, desk.read_log("host.log"))
            self.assertIn("did not end within", desk.read_log("host.log"))
            self.assertNotIn("desktop_exited", events_of(desk, host.pid))
            wait_for(lambda: not pid_alive(relay), what="the Relay's end")
            for pid in guards:
                wait_for(lambda: not pid_alive(pid), what="the end of the guard %d" % pid)


if __name__ == "__main__":
    unittest.main()
