"""The real host killed with SIGKILL while its Relay runs: nothing of the Relay's process tree
may live on, neither the Relay nor what it started in its process group. The host is a copy
beside a Relay stand-in script that starts a child of its own and records its pid."""

import os
import shutil
import signal
import stat
import unittest

from harness import Desktop, host_binary, pid_alive, wait_for
from test_display_loss import pair

RELAY = """#!/bin/sh
sleep 600 &
echo $$ $! > "$HOME/relay-child.pid.tmp"
mv "$HOME/relay-child.pid.tmp" "$HOME/relay-child.pid"
exec sleep 600
"""


def read_pids(path):
    """The Relay's pid and its child's, once the stand-in wrote them."""
    try:
        with open(path) as f:
            relay, child = f.read().split()
            return int(relay), int(child)
    except (OSError, ValueError):
        return None


class HostKilled(unittest.TestCase):
    def test_the_relay_and_what_it_started_end_with_the_host(self):
        with Desktop() as desk:
            pair(desk)
            program = os.path.join(desk.root, "program")
            os.makedirs(program)
            host = os.path.join(program, "quellora")
            shutil.copy2(host_binary(), host)
            relay = os.path.join(program, "quellora-core")
            with open(relay, "w") as f:
                f.write(RELAY)
            os.chmod(relay, stat.S_IRWXU)

            proc = desk._spawn([host, "--background"], "host.log")
            pid_file = os.path.join(desk.home, "relay-child.pid")
            relay_pid, child = wait_for(lambda: read_pids(pid_file), what="the Relay and its child")
            self.assertTrue(pid_alive(relay_pid))
            self.assertTrue(pid_alive(child))

            proc.send_signal(signal.SIGKILL)
            proc.wait(timeout=30)
            wait_for(lambda: not pid_alive(relay_pid), what="the Relay's end")
            wait_for(lambda: not pid_alive(child), what="the end of the Relay's child")


if __name__ == "__main__":
    unittest.main()
