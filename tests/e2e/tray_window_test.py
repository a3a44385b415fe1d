"""The window with a window manager (openbox), as a user meets it: closing it hides it while a
tray icon can bring it back, and otherwise minimises it into the taskbar, also when the tray
host goes away after start-up and when it comes back; Ctrl+Q quits like the tray's quit item;
the window carries the brand mark as its icon."""

import unittest

from harness import Desktop, WebDriver, stop_process, wait_for
from tray_test import host_pid, log_messages
from x11 import request_close, window_icons

DARK = 0x0B1220
LIGHT = 0xF6F8F5


def near(pixel, rgb, tolerance=40):
    """An opaque ARGB pixel of about the colour `rgb`."""
    if (pixel >> 24) < 240:
        return False
    return all(abs(((pixel >> s) & 0xFF) - ((rgb >> s) & 0xFF)) <= tolerance for s in (16, 8, 0))


def in_taskbar(desk, wid):
    return "_NET_WM_STATE_SKIP_TASKBAR" not in desk.xprop(wid, "_NET_WM_STATE")


def started_window(desk):
    pid = wait_for(lambda: host_pid(desk), what="the host process")
    wid = wait_for(lambda: desk.main_window(pid), what="the window main")
    wait_for(lambda: desk.wm_state(wid) == "Normal", what="the window to be shown")
    return pid, wid


class CloseWithoutTray(unittest.TestCase):
    def test_closing_minimises_into_the_taskbar_and_nothing_floods_the_log(self):
        with Desktop(wm=True) as desk:
            with WebDriver(desk) as driver:
                pid, wid = started_window(desk)
                # Each reload relabels the tray, whose icon no host shows: no failure.
                for _ in range(3):
                    self.assertIn("ok", driver.call_host("get_bootstrap"))
                logs = log_messages(driver)
                self.assertEqual(logs.count("quellora:startup_failed"), 1, logs)
                self.assertNotIn("quellora:language_failed", logs)

                request_close(desk.display, wid)
                wait_for(lambda: desk.wm_state(wid) == "Iconic", what="the window to minimise")
                self.assertTrue(in_taskbar(desk, wid))
                self.assertIsNotNone(host_pid(desk), "the host lives on")
                logs = log_messages(driver)
                self.assertNotIn("quellora:window_failed", logs)
                # The reloads' relabels run beside their answers: none failed later either.
                self.assertNotIn("quellora:language_failed", logs)


class TrayHostGoesAndComesBack(unittest.TestCase):
    def test_close_minimises_while_the_tray_is_gone_and_hides_once_it_is_back(self):
        with Desktop(wm=True) as desk:
            tray = desk.start_tray()
            with WebDriver(desk) as driver:
                _pid, wid = started_window(desk)
                self.assertFalse(in_taskbar(desk, wid), "with a tray the window stays out")

                stop_process(tray)
                request_close(desk.display, wid)
                wait_for(lambda: desk.wm_state(wid) == "Iconic", what="the window to minimise")
                self.assertTrue(in_taskbar(desk, wid))

                self.assertIn("ok", driver.call_host("show_main_window"))
                wait_for(lambda: desk.wm_state(wid) == "Normal", what="the window to come back")

                desk.start_tray()

                # The host learns of the new tray host only once it has taken the icon; a close
                # before that still minimises. Each such close is undone and tried again.
                def close_hides():
                    request_close(desk.display, wid)
                    hidden = lambda: not desk.is_viewable(wid) and desk.wm_state(wid) != "Iconic"
                    wait_for(lambda: hidden() or desk.wm_state(wid) == "Iconic",
                             what="the close to take effect")
                    if hidden():
                        return True
                    self.assertIn("ok", driver.call_host("show_main_window"))
                    wait_for(lambda: desk.wm_state(wid) == "Normal", what="the window back")
                    return False

                wait_for(close_hides, interval=0.5, what="the window to hide behind the tray again")
                self.assertNotIn("quellora:window_failed", log_messages(driver))


class Shortcut(unittest.TestCase):
    def test_the_window_carries_the_brand_mark_and_ctrl_q_quits(self):
        with Desktop(wm=True, tray=True) as desk:
            host = desk.start_host()
            desk.wait_started(host)
            wid = wait_for(lambda: desk.main_window(host.pid), what="the window main")
            wait_for(lambda: desk.wm_state(wid) == "Normal", what="the window to be shown")

            icons = window_icons(desk.display, wid)
            self.assertEqual(sorted(icons), [16, 24, 32, 48, 64, 128, 256])
            for size, pixels in icons.items():
                at = lambda x, y: pixels[int(y * size / 64) * size + int(x * size / 64)]
                self.assertLess(at(0, 0) >> 24, 128, "rounded corner, size %d" % size)
                self.assertTrue(near(at(4, 32), DARK), "dark square, size %d" % size)
                self.assertTrue(near(at(32, 17), LIGHT), "light disc, size %d" % size)
                if size >= 32:
                    # The wave's trough, where the page's header draws it.
                    self.assertTrue(near(at(31.5, 38.5), DARK), "dark wave, size %d" % size)

            desk.xdotool("windowactivate", wid)
            wait_for(lambda: desk.xdotool("getactivewindow") == wid, what="the window's focus")
            desk.xdotool("key", "--clearmodifiers", "ctrl+q")
            self.assertEqual(host.wait(timeout=60), 0)


if __name__ == "__main__":
    unittest.main()
