"""Losing the X display under the real host: the toolkit cannot go on, so the host stops the
Relay and writes its exit records itself before it ends; no Relay is left behind."""

import json
import os
import subprocess
import unittest

from harness import Desktop, build_dir, child_pids, pid_alive, process_name, wait_for

DEVICE = "dev_0123456789abcdef0123456789abcdef"
CLIENT = "web_00000000000000000000000000000001"


def pair(desk, origin="http://127.0.0.1:9"):
    """Settings and vault entries of a paired device, so the host starts the Relay stand-in
    (against `origin`; by default one that nothing answers)."""
    work = os.path.join(desk.home, "work")
    os.makedirs(work)
    config = {"server_url": origin, "device_id": DEVICE, "adapter": "codex",
              "default_provider": "codex", "workspace": work, "browser_ids": [CLIENT]}
    os.makedirs(os.path.dirname(desk.config_path()), exist_ok=True)
    with open(desk.config_path(), "w") as f:
        json.dump(config, f)
    vault = os.path.join(build_dir(), "tests", "vault_process", "vault_process")
    for name, value in (("device-token:" + DEVICE, "device-token-value"),
                        ("browser-content-key:%s:%s" % (DEVICE, CLIENT), "A" * 43)):
        subprocess.run([vault, "set", name, value], env=desk.env, check=True,
                       capture_output=True, timeout=30)


def lifecycle(desk):
    path = os.path.join(desk.env["XDG_STATE_HOME"], "app.quellora.desktop", "logs",
                        "relay-lifecycle.jsonl")
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]
    except OSError:
        return []


def relay_of(host):
    for pid in child_pids(host.pid):
        if process_name(pid) == "quellora-core":
            return pid
    return None


class DisplayLoss(unittest.TestCase):
    def test_the_relay_is_stopped_and_the_exit_recorded_before_the_host_ends(self):
        with Desktop() as desk:
            pair(desk)
            host = desk.start_host("--background")
            relay = wait_for(lambda: relay_of(host), what="the Relay")
            xvfb = desk.procs[0]
            xvfb.kill()
            xvfb.wait(timeout=30)
            self.assertEqual(host.wait(timeout=30), 1, desk.read_log("host.log"))
            wait_for(lambda: not pid_alive(relay), what="the Relay's end")
            records = lifecycle(desk)
            events = [r["event"] for r in records]
            self.assertIn("desktop_exit_requested", events)
            self.assertIn("desktop_exited", events)
            requested = [r for r in records if r["event"] == "desktop_exit_requested"]
            self.assertEqual(requested[-1].get("exit_code"), 1)
            # The stop came first: the Relay's end was a requested one.
            self.assertLess(events.index("desktop_exit_requested"), events.index("desktop_exited"))


if __name__ == "__main__":
    unittest.main()
