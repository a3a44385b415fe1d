"""The real host's tray under Xvfb: with a tray host (`trayer`) the window may hide behind the
tray icon; without one the host falls back to a taskbar entry and shows its window even in a
background start. Screenshots of the window and the open tray menu, in English and Arabic,
are saved under the build folder for a look by eye."""

import os
import unittest

from harness import (Desktop, WebDriver, build_dir, host_binary, processes_running, stop_process,
                     wait_for)
from on_screen import open_tray_menu, point_at, tray_icon
from x11 import nudge, request_close


def host_pid(desk):
    """The host that WebKitWebDriver started on this desktop (found by its runtime folder)."""
    found = processes_running(host_binary(), "XDG_RUNTIME_DIR=" + desk.env["XDG_RUNTIME_DIR"])
    return found[0] if found else None


COUNT_EVENTS = """
    window.__trayTestEvents = [];
    const original = window.__quelloraDispatch;
    window.__quelloraDispatch = (name, payload) => {
      window.__trayTestEvents.push(name);
      return original ? original(name, payload) : undefined;
    };
    return true;
"""


def screenshot_dir():
    path = os.path.join(build_dir(), "screenshots")
    os.makedirs(path, exist_ok=True)
    return path


def log_messages(driver):
    answer = driver.call_host("get_relay_snapshot")
    if "ok" not in answer:
        raise AssertionError("get_relay_snapshot failed: %r" % answer)
    return [entry["message"] for entry in answer["ok"]["logs"]]


class WithoutTrayHost(unittest.TestCase):
    def test_falls_back_logs_startup_failed_and_shows_the_window_in_a_background_start(self):
        with Desktop(tray=False) as desk:
            with WebDriver(desk, args=("--automation", "--background")) as driver:
                pid = wait_for(lambda: host_pid(desk), what="the host process")
                wid = wait_for(lambda: desk.main_window(pid), what="the window main")
                wait_for(lambda: desk.is_viewable(wid), what="the fallback to show the window")
                self.assertIn("quellora:startup_failed", log_messages(driver))


class WithTrayHost(unittest.TestCase):
    def test_background_start_stays_hidden_and_closing_hides_with_one_event(self):
        with Desktop(tray=True) as desk:
            with WebDriver(desk, args=("--automation", "--background")) as driver:
                pid = wait_for(lambda: host_pid(desk), what="the host process")
                wid = wait_for(lambda: desk.main_window(pid), what="the window main")
                # Start-up has finished once the state answers; the window stayed hidden.
                self.assertNotIn("quellora:startup_failed", log_messages(driver))
                self.assertFalse(desk.is_viewable(wid))

                driver.execute(COUNT_EVENTS)
                self.assertIn("ok", driver.call_host("show_main_window"))
                wait_for(lambda: desk.is_viewable(wid), what="the window to be shown")
                # The page sees the window's state: its timers that only matter on screen stop
                # while it is hidden.
                visibility = "return document.visibilityState"
                wait_for(lambda: driver.execute(visibility) == "visible", what="a visible page")

                request_close(desk.display, wid)
                wait_for(lambda: not desk.is_viewable(wid), what="the window to hide")
                wait_for(lambda: driver.execute("return window.__trayTestEvents.length > 0"),
                         what="the hidden event")
                wait_for(lambda: driver.execute(visibility) == "hidden", what="a hidden page")
                # The close was handled completely (the window is hidden), so the event count
                # is final: one close request, one event.
                self.assertEqual(driver.execute("return window.__trayTestEvents"),
                                 ["desktop-window-hidden"])
                self.assertNotIn("quellora:window_failed", log_messages(driver))
                self.assertIsNotNone(host_pid(desk), "the host lives on")

                self.assertIn("ok", driver.call_host("show_main_window"))
                wait_for(lambda: driver.execute(visibility) == "visible",
                         what="the page visible again")


class NoToolkitCriticals(unittest.TestCase):
    """GTK, GDK and GLib report a misuse as a CRITICAL line on standard error (the host's log
    here): docking into the XEmbed tray, the tray moving the icon, clicks on it, a close into the
    tray and a show again must cause none."""

    def start_docked(self, desk, *args):
        host = desk.start_host(*args)
        desk.wait_started(host)
        wid = wait_for(lambda: desk.main_window(host.pid), what="the window main")
        icon = wait_for(lambda: tray_icon(desk, host.pid, wid), what="the docked icon")
        return host, wid, icon

    def close_after_a_move_of_the_icon(self, desk, wid, icon):
        """A miscount of the icon window's pending resizes shows at its next move at the latest,
        and how often the tray moves a fresh icon is its own affair: the icon is moved once more.
        The close then reaches the host after all that the X server told it before, the moves
        too, so once the window hides the host has handled them. A second launch shows it."""
        wait_for(lambda: desk.is_viewable(wid), what="the window shown")
        nudge(desk.display, icon)
        request_close(desk.display, wid)
        wait_for(lambda: not desk.is_viewable(wid), what="the window hidden")
        self.assertEqual(desk.run_host(), 0)

    def assert_no_critical_lines(self, desk, host, wid):
        wait_for(lambda: desk.is_viewable(wid), what="the window shown again")
        log = desk.read_log("host.log")
        self.assertEqual([line for line in log.splitlines() if "-CRITICAL" in line], [], log)
        self.assertIsNone(host.poll())

    def test_docked_start_clicks_close_and_show_again_write_no_critical_lines(self):
        for args in ((), ("--background",)):
            with self.subTest(args=args), Desktop(tray=True) as desk:
                host, wid, icon = self.start_docked(desk, *args)
                # A middle click and a turn of the wheel on the icon open nothing here.
                point_at(desk, icon)
                desk.xdotool("click", "2", "click", "4")
                if args:
                    self.assertEqual(desk.run_host(), 0)
                for _ in range(2):
                    self.close_after_a_move_of_the_icon(desk, wid, icon)
                self.assert_no_critical_lines(desk, host, wid)

    def test_docking_again_after_a_status_notifier_host_went_writes_no_critical_lines(self):
        with Desktop(tray=True) as desk:
            host, wid, _ = self.start_docked(desk)
            watcher = desk.start_sni_watcher()
            wait_for(lambda: tray_icon(desk, host.pid, wid) is None,
                     what="the icon to leave the XEmbed tray for the StatusNotifier host")
            stop_process(watcher)
            icon = wait_for(lambda: tray_icon(desk, host.pid, wid), what="the icon docked again")
            self.close_after_a_move_of_the_icon(desk, wid, icon)
            self.assert_no_critical_lines(desk, host, wid)


class QuitFromTheMenu(unittest.TestCase):
    def test_quit_item_ends_the_host_with_status_0(self):
        with Desktop(tray=True) as desk:
            host = desk.start_host()
            desk.wait_started(host)
            icon = wait_for(lambda: tray_icon(desk, host.pid, desk.main_window(host.pid)),
                            what="the tray icon")
            open_tray_menu(desk, host.pid, icon)
            # The last item of the menu is "Quit Quellora".
            desk.xdotool("key", "Up", "Return")
            self.assertEqual(host.wait(timeout=60), 0)


class Screenshots(unittest.TestCase):
    """Pictures of the window and the open tray menu in English and in Arabic."""

    def shoot(self, language):
        with Desktop(tray=True) as desk:
            desk.env["LANGUAGE"] = language
            with WebDriver(desk, args=("--automation",)) as driver:
                pid = wait_for(lambda: host_pid(desk), what="the host process")
                wid = wait_for(lambda: desk.main_window(pid), what="the window main")
                wait_for(lambda: desk.is_viewable(wid), what="the window to be shown")
                driver.screenshot_png()  # waits two frames so the page is drawn
                out = screenshot_dir()
                desk.screenshot(os.path.join(out, "tray-window-%s.png" % language))

                icon = wait_for(lambda: tray_icon(desk, pid, wid), what="the tray icon")
                open_tray_menu(desk, pid, icon)
                desk.screenshot(os.path.join(out, "tray-menu-%s.png" % language))
                return out

    def test_english(self):
        self.shoot("en")

    def test_arabic(self):
        self.shoot("ar")


if __name__ == "__main__":
    unittest.main()
