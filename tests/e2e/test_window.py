"""The real host's window under Xvfb: created hidden at its size, one instance per user, and
the second launch's hand-over."""

import os
import re
import subprocess
import time
import unittest

from harness import Desktop, host_binary, wait_for
from x11 import request_close


def min_size(hints):
    m = re.search(r"minimum size: (\d+) by (\d+)", hints)
    return (int(m.group(1)), int(m.group(2))) if m else None


def start_in_background(desk):
    """Starts the host with --background and answers it with its (hidden) window main."""
    host = desk.start_host("--background")
    desk.wait_started(host)
    return host, wait_for(lambda: desk.main_window(host.pid), what="the window main")


class WindowAtStart(unittest.TestCase):
    def test_the_window_exists_hidden_at_its_size_and_limits(self):
        with Desktop(tray=True) as desk:
            host, wid = start_in_background(desk)
            self.assertFalse(desk.is_viewable(wid), "a background start keeps the window hidden")
            info = desk.window_info(wid)
            # The X window holds the page's 440x620 plus the window's own frame.
            self.assertGreaterEqual(int(info["Width"]), 440)
            self.assertGreaterEqual(int(info["Height"]), 620)
            self.assertIsNone(host.poll())


def net_wm_state(desk, wid):
    return subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], env=desk.env,
                          capture_output=True, timeout=30).stdout.decode()


class ActivationPolicy(unittest.TestCase):
    def test_with_a_tray_the_window_stays_out_of_the_taskbar(self):
        with Desktop(tray=True) as desk:
            host, wid = start_in_background(desk)
            self.assertEqual(desk.run_host(), 0)
            wait_for(lambda: desk.is_viewable(wid), what="the window to be shown")
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", net_wm_state(desk, wid))

    def test_without_a_tray_the_window_is_shown_in_the_taskbar(self):
        with Desktop() as desk:
            host, wid = start_in_background(desk)
            # No tray host: the host falls back to a taskbar entry and shows its window.
            wait_for(lambda: desk.is_viewable(wid), what="the fallback to show the window")
            self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", net_wm_state(desk, wid))


class BuildFailure(unittest.TestCase):
    def test_without_a_display_the_host_stops_with_the_build_message_and_leaves_nothing(self):
        with Desktop() as desk:
            env = dict(desk.env)
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            proc = subprocess.run([host_binary()], env=env, cwd=desk.home, capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=60)
            self.assertNotEqual(proc.returncode, 0)
            self.assertIn(b"error while building Quellora desktop application", proc.stderr)
            self.assertFalse(os.path.exists(desk.config_path()), "start-up must not have run")
            # Nothing holds the instance afterwards: the next start runs normally.
            host = desk.start_host("--background")
            desk.wait_started(host)


class SecondLaunch(unittest.TestCase):
    def test_second_launch_exits_0_and_brings_the_window_forward_unless_background(self):
        with Desktop(tray=True) as desk:
            host, wid = start_in_background(desk)

            # A login-item launch hands over and ends; the window stays hidden.
            self.assertEqual(desk.run_host("--background"), 0)
            self.assertEqual(desk.run_host("--verbose", "--background"), 0)
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                self.assertFalse(desk.is_viewable(wid), "--background must not show the window")
                time.sleep(0.05)

            # The hand-over happens before the display is opened: a launch without one works.
            env = dict(desk.env)
            env.pop("DISPLAY")
            later = subprocess.run([host_binary(), "--background"], env=env, cwd=desk.home,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertEqual(later.returncode, 0)

            # Arguments too large to hand over are refused on the spot with a readable reason,
            # not after the hand-over's patience; the running host is untouched.
            oversized = ["quellora://" + "x" * 130_000 for _ in range(9)]
            refused = subprocess.run([host_binary(), "--background", *oversized], env=desk.env,
                                     cwd=desk.home, stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=60)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn(b"too long to hand over", refused.stderr)
            self.assertIsNone(host.poll())

            # A plain launch ends with 0 as well, and the first process shows its window.
            self.assertEqual(desk.run_host(), 0)
            wait_for(lambda: desk.is_viewable(wid), what="the window to be shown")
            self.assertIsNone(host.poll(), "only the running process reacts")

            size = min_size(desk.size_hints(wid))
            self.assertIsNotNone(size, "the shown window declares a minimum size")
            self.assertGreaterEqual(size[0], 380)
            self.assertGreaterEqual(size[1], 480)
            # The window manager is told that the window has no maximize function.
            motif = subprocess.run(["xprop", "-id", wid, "_MOTIF_WM_HINTS"], env=desk.env,
                                   capture_output=True, timeout=30).stdout.decode()
            values = [int(v, 0) for v in re.findall(r"0x[0-9a-f]+|\d+", motif.split("=")[-1])]
            self.assertTrue(values and values[0] & 1, "functions are declared: " + motif)
            functions = values[1]
            self.assertFalse(functions & 0x01, "not all functions")  # MWM_FUNC_ALL
            self.assertFalse(functions & 0x10, "no maximize")  # MWM_FUNC_MAXIMIZE
            self.assertTrue(functions & 0x20, "close stays")  # MWM_FUNC_CLOSE
            info = desk.window_info(wid)
            self.assertGreaterEqual(int(info["Width"]), 440)
            self.assertGreaterEqual(int(info["Height"]), 620)
            centre_x = int(info["Absolute upper-left X"]) + int(info["Width"]) // 2
            self.assertLessEqual(abs(centre_x - 640), 2, "the window is centred")

    def test_a_desktop_login_link_on_a_later_launch_brings_the_window_forward(self):
        with Desktop(tray=True) as desk:
            host, wid = start_in_background(desk)
            valid = "quellora://desktop-login-complete?request=dlogin_" + "A" * 43
            # A link that fails the checks (an id one character short) is ignored.
            self.assertEqual(desk.run_host("--background", valid[:-1]), 0)
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                self.assertFalse(desk.is_viewable(wid), "an invalid link must not show the window")
                time.sleep(0.05)
            # The login item's flag keeps the launch itself quiet; the link still counts.
            self.assertEqual(desk.run_host("--background", valid), 0)
            wait_for(lambda: desk.is_viewable(wid), what="the window to be shown")

    def test_a_desktop_login_link_on_the_first_launch_brings_the_window_forward(self):
        with Desktop(tray=True) as desk:
            link = "tambrix://desktop-login-complete?request=dlogin_" + "b" * 43
            host = desk.start_host("--background", link)
            desk.wait_started(host)
            wid = wait_for(lambda: desk.main_window(host.pid), what="the window main")
            wait_for(lambda: desk.is_viewable(wid), what="the window to be shown")

    def test_a_launch_after_the_first_ended_becomes_the_running_host(self):
        with Desktop() as desk:
            first = desk.start_host("--background")
            desk.wait_started(first)
            first.terminate()
            first.wait(timeout=30)
            second = desk.start_host("--background", log_name="second.log")
            wait_for(lambda: desk.main_window(second.pid), what="the second host's window")
            self.assertIsNone(second.poll())


class NoToolkitCriticals(unittest.TestCase):
    """GTK, GDK and GLib report a misuse as a CRITICAL line on standard error (the host's log
    here); the window's start and a hide and show again must cause none."""

    def test_start_close_and_show_again_write_no_critical_lines(self):
        # Without a tray the close minimises into the taskbar; with a StatusNotifier host it hides.
        cases = [("no tray", {}, "Iconic"), ("StatusNotifier host", {"sni": True}, "Withdrawn")]
        for name, tray, closed in cases:
            with self.subTest(tray=name), Desktop(wm=True, **tray) as desk:
                host = desk.start_host()
                desk.wait_started(host)
                wid = wait_for(lambda: desk.main_window(host.pid), what="the window main")
                for _ in range(2):
                    wait_for(lambda: desk.wm_state(wid) == "Normal", what="the window shown")
                    request_close(desk.display, wid)
                    wait_for(lambda: desk.wm_state(wid) in (closed, ""), what="the close")
                    self.assertEqual(desk.run_host(), 0)
                wait_for(lambda: desk.wm_state(wid) == "Normal", what="the window shown")
                log = desk.read_log("host.log")
                critical = [line for line in log.splitlines() if "-CRITICAL" in line]
                self.assertEqual(critical, [], log)
                self.assertIsNone(host.poll())


if __name__ == "__main__":
    unittest.main()
