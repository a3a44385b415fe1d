"""Keep-awake in the real host's tray: the submenu is in the menu the tray icon exports,
choosing a mode writes keep-awake.json and takes a logind inhibitor (a stand-in logind on a
private system bus), the exit closes it, and a restart shows the same mode checked."""

import json
import os
import signal
import subprocess
import unittest

from harness import Desktop, WAIT, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with GObject introspection
STANDIN = os.path.join(HERE, "..", "standins", "power_services.py")
CLIENT = os.path.join(HERE, "dbusmenu_client.py")
TITLE = "Keep computer awake"
SYSTEM_NAME = "Quellora: keep computer awake"


def menu_layout(desk, pid):
    out = subprocess.run([SYSTEM_PYTHON, CLIENT, "layout", str(pid)], env=desk.env,
                         capture_output=True, timeout=WAIT)
    return json.loads(out.stdout) if out.returncode == 0 else None


def keep_awake_submenu(desk, pid):
    layout = menu_layout(desk, pid)
    if not layout:
        return None
    for item in layout["children"]:
        if item.get("label", "").startswith(TITLE) and item["children"]:
            return item
    return None


def checked_labels(submenu):
    return [c["label"] for c in submenu["children"] if c.get("toggle-state") == 1]


class PowerStandin:
    """The stand-in logind on a private bus of its own."""

    def __enter__(self):
        self.proc = subprocess.Popen([SYSTEM_PYTHON, STANDIN, "--no-screensaver"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addresses = json.loads(self.proc.stdout.readline())
        return self

    def held(self):
        out = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.quellora.PowerStandin",
             "--object-path", "/org/quellora/PowerStandin",
             "--method", "org.quellora.PowerStandin.State"],
            env={"DBUS_SESSION_BUS_ADDRESS": self.addresses["session"], "PATH": "/usr/bin:/bin"},
            capture_output=True, timeout=WAIT, check=True)
        # ('{"held": [...], ...}',)
        text = out.stdout.decode().strip()
        return json.loads(text[2:text.rindex("'")])["held"]

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.stdout.close()
        try:
            self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class KeepAwakeInTheTray(unittest.TestCase):
    def test_choosing_a_mode_is_saved_held_released_at_exit_and_restored(self):
        with Desktop(tray=True) as desk, PowerStandin() as logind:
            desk.env["DBUS_SYSTEM_BUS_ADDRESS"] = logind.addresses["system"]
            saved = os.path.join(os.path.dirname(desk.config_path()), "keep-awake.json")

            host = desk.start_host()
            desk.wait_started(host)
            submenu = wait_for(lambda: keep_awake_submenu(desk, host.pid),
                               what="the keep-awake submenu")
            self.assertEqual(submenu["label"], TITLE + " \u00b7 Off \u00b7 Off")
            self.assertEqual([c.get("label") for c in submenu["children"]
                              if c.get("type") != "separator"],
                             ["Off", "Plugged in", "Always",
                              "Prevent automatic lock while keeping awake"])
            self.assertEqual(checked_labels(submenu), ["Off"])
            self.assertFalse(os.path.exists(saved))

            subprocess.run([SYSTEM_PYTHON, CLIENT, "click", str(host.pid), "Always"],
                           env=desk.env, check=True, timeout=WAIT)
            wait_for(lambda: os.path.exists(saved), what="keep-awake.json")
            with open(saved) as f:
                self.assertEqual(f.read(), '{"mode":"always","prevent_lock":false}')
            wait_for(lambda: logind.held() == [SYSTEM_NAME], what="the inhibitor to be held")
            submenu = wait_for(
                lambda: (lambda s: s if s and s["label"].endswith("Always \u00b7 On") else None)(
                    keep_awake_submenu(desk, host.pid)),
                what="the submenu to show the mode")
            self.assertEqual(checked_labels(submenu), ["Always"])

            host.send_signal(signal.SIGTERM)
            self.assertEqual(host.wait(timeout=60), 0)
            self.assertEqual(logind.held(), [])

            again = desk.start_host(log_name="host-again.log")
            submenu = wait_for(lambda: keep_awake_submenu(desk, again.pid),
                               what="the submenu after the restart")
            self.assertEqual(checked_labels(submenu), ["Always"])
            wait_for(lambda: logind.held() == [SYSTEM_NAME], what="the inhibitor after restart")


if __name__ == "__main__":
    unittest.main()
