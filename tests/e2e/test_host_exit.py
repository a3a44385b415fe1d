"""Quitting the real host from its tray while the Relay runs: the host stops the Relay, joins
every thread of its own and ends through its normal return. In test mode the host writes the
names of the threads still in the process to TAMBRIX_TEST_THREADS_AT_EXIT as the last step of
that return, so the file exists only when the return was reached, and it shows what was left
(the toolkit's and WebKit's own threads stay until the process ends; ours must be gone)."""

import json
import os
import unittest

from harness import Desktop, pid_alive, wait_for
from test_display_loss import lifecycle, pair, relay_of

ITEM = "org.kde.StatusNotifierItem"


def thread_names(pid):
    names = set()
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                names.add(f.read().strip())
        except OSError:
            pass
    return names

# The names the host gives every thread it starts.
OWN_THREADS = {"relay-monitor", "relay-publish", "tray-refresh", "keep-awake",
               "relay-perf", "task-worker", "blocking", "spawner", "create-config",
               "instance-listen", "opener-reap", "acp-reader", "host-shutdown",
               "exit-limit"}


class QuitWithARunningRelay(unittest.TestCase):
    def test_the_host_ends_through_its_normal_return_with_no_thread_of_its_own_left(self):
        with Desktop(sni=True) as desk:
            pair(desk)
            report = os.path.join(desk.home, "threads-at-exit")
            desk.env["TAMBRIX_TEST_THREADS_AT_EXIT"] = report
            host = desk.start_host("--background")
            relay = wait_for(lambda: relay_of(host), what="the Relay")
            owner, path = wait_for(lambda: desk.dbus_query("item"), what="the tray item")
            menu_path = desk.dbus_query("property", owner, path, ITEM, "Menu")
            # Every thread that runs for the host's whole life carries its name (a name the
            # kernel refuses leaves the process's own name instead).
            wait_for(lambda: {"relay-perf", "keep-awake", "tray-refresh"} <= thread_names(host.pid),
                     what="the host's long-lived threads under their names")
            menu = wait_for(lambda: (lambda m: m if len(m) == 8 else None)(
                desk.dbus_query("layout", owner, menu_path)), what="the whole exported menu")

            desk.dbus_query("click", owner, menu_path, str(menu[-1]["id"]))  # Quit Quellora
            self.assertEqual(host.wait(timeout=60), 0, desk.read_log("host.log"))

            self.assertFalse(pid_alive(relay), "the Relay is gone")
            self.assertIn("terminated_requested", [r["event"] for r in lifecycle(desk)],
                          "the Relay's end was the requested stop")
            self.assertTrue(os.path.exists(report), "the host ended through its normal return")
            with open(report) as f:
                names = [line for line in f.read().split("\n") if line]
            left = sorted(n for n in names if n in OWN_THREADS)
            self.assertEqual(left, [], json.dumps(names))


if __name__ == "__main__":
    unittest.main()
