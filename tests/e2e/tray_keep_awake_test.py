"""Keep-awake in the real host's tray: the submenu is in the menu the tray icon exports,
choosing a mode writes keep-awake.json and takes a logind inhibitor (a stand-in logind on a
private system bus), the exit closes it, and a restart shows the same mode checked. A system
bus that never answers holds up neither the window nor a bus that comes later."""

import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time
import unittest

from harness import Desktop, WAIT, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with GObject introspection
STANDIN = os.path.join(HERE, "..", "standins", "power_services.py")
SILENT_BUS = os.path.join(HERE, "..", "standins", "silent_bus.py")
CLIENT = os.path.join(HERE, "dbusmenu_client.py")
TITLE = "Keep computer awake"
SYSTEM_NAME = "Quellora: keep computer awake"
# Well below GIO's own 25 s limit on a bus's answer to Hello (a start that waited for that
# answer shows its window no sooner), far above what showing the window takes on a busy machine.
WINDOW_BOUND = 15.0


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


def end_standin(proc):
    """Ends a stand-in started with pipes: it leaves when its standard input closes."""
    proc.stdin.close()
    try:
        proc.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    proc.stdout.close()


class PowerStandin:
    """The stand-in logind on a private bus of its own (at `system_socket` when given)."""

    def __init__(self, system_socket=None):
        self.args = ["--system-socket", system_socket] if system_socket else []

    def __enter__(self):
        self.proc = subprocess.Popen([SYSTEM_PYTHON, STANDIN, "--no-screensaver", *self.args],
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
        end_standin(self.proc)


class SilentBus:
    """A bus at `path` that never answers (silent_bus.py); its events are read as they come."""

    def __init__(self, path, mode):
        self.path = path
        self.mode = mode
        self.events = queue.Queue()

    def __enter__(self):
        self.proc = subprocess.Popen([sys.executable, SILENT_BUS, self.path, self.mode],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_event("ready")
        return self

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(line.decode().strip())

    def wait_event(self, wanted):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                if self.events.get(timeout=max(0.0, deadline - time.monotonic())) == wanted:
                    return
            except queue.Empty:
                raise TimeoutError("the silent bus saw no " + wanted) from None

    def __exit__(self, *exc):
        end_standin(self.proc)


def shown_window(desk, pid):
    wid = desk.main_window(pid)
    return wid if wid and desk.is_viewable(wid) else None


def submenu_titled(desk, pid, title):
    submenu = keep_awake_submenu(desk, pid)
    return submenu if submenu and submenu["label"] == title else None


class KeepAwakeWithASilentSystemBus(unittest.TestCase):
    def test_the_window_comes_without_waiting_for_the_bus_and_a_later_bus_is_taken_up(self):
        # The event that shows keep-awake's restore waiting on the bus: a client that never
        # gets in, and one that got in and waits for the answer to its Hello.
        cases = [("handshake", "connected"), ("hello", "hello")]
        for mode, waiting in cases:
            with self.subTest(mode=mode), Desktop(tray=True) as desk:
                socket_path = os.path.join(desk.root, "system_bus_socket")
                desk.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + socket_path
                saved = os.path.join(os.path.dirname(desk.config_path()), "keep-awake.json")
                os.makedirs(os.path.dirname(saved), exist_ok=True)
                with open(saved, "w") as f:
                    f.write('{"mode":"always","prevent_lock":false}')

                with SilentBus(socket_path, mode) as bus:
                    host = desk.start_host()
                    bus.wait_event(waiting)
                    # Shown while the bus still says nothing, long before GIO would give up on
                    # its Hello.
                    wait_for(lambda: shown_window(desk, host.pid), timeout=WINDOW_BOUND,
                             what="the window while the system bus is silent")
                # Once the window is shown, WebKit itself asks the system bus on the main thread,
                # without a limit; the menu answers again when the silent bus is gone. The
                # failure is reported as for any bus that cannot be reached.
                wait_for(lambda: submenu_titled(
                    desk, host.pid, TITLE + " \u00b7 Always \u00b7 Needs attention"),
                    what="the submenu to show the error")

                # A working bus where the silent one was: the watcher takes the inhibitor.
                with PowerStandin(system_socket=socket_path) as logind:
                    wait_for(lambda: logind.held() == [SYSTEM_NAME],
                             what="the inhibitor on the bus that came later")
                    wait_for(lambda: submenu_titled(
                        desk, host.pid, TITLE + " \u00b7 Always \u00b7 On"),
                        what="the submenu to show keep-awake on")
                    host.send_signal(signal.SIGTERM)
                    self.assertEqual(host.wait(timeout=60), 0)
                    self.assertEqual(logind.held(), [])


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
