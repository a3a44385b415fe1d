"""The settings and interface-state commands in the real host, called from the real page:
a saved working folder outlives the host, a language switch relabels the tray menu, and an
opener that hangs neither holds the window nor outlives its time limit."""

import os
import unittest

from harness import Desktop, WebDriver, pid_alive, wait_for


def end_session(desk, driver):
    """Ends the driver's session and waits until its host has ended."""
    pid = driver.host_pid()
    driver.__exit__(None, None, None)
    wait_for(lambda: not pid_alive(pid), what="the host to end")


def tray_menu_labels(desk):
    """The top-level labels of the tray menu the host exports on the session bus."""
    item = desk.dbus_query("item")
    if not item:
        return []
    owner, path = item
    menu_path = desk.dbus_query("property", owner, path, "org.kde.StatusNotifierItem", "Menu")
    return [entry["label"] for entry in desk.dbus_query("layout", owner, menu_path)]


CALL_LATER = """
const [cmd, args] = arguments;
window.__later = null;
window.webkit.messageHandlers.quellora.postMessage(JSON.stringify({cmd, args}))
  .then(text => { window.__later = {ok: JSON.parse(text)}; },
        err => { window.__later = {error: String(err && err.message !== undefined
                                                   ? err.message : err)}; });
return true;
"""


class SettingsFromThePage(unittest.TestCase):
    def test_a_saved_working_folder_is_shown_after_the_host_restarts(self):
        with Desktop() as desk:
            folder = os.path.join(desk.home, "projects")
            os.makedirs(folder)
            driver = WebDriver(desk).__enter__()
            try:
                config = driver.call_host("get_bootstrap")["ok"]["config"]
                self.assertNotEqual(config["workspace"], folder)
                config["workspace"] = folder
                saved = driver.call_host("save_settings", {"input": {"config": config}})
                self.assertIn("ok", saved, saved)
                self.assertEqual(saved["ok"]["config"]["workspace"], folder)
            finally:
                end_session(desk, driver)
            with WebDriver(desk) as again:
                shown = again.call_host("get_bootstrap")
                self.assertEqual(shown["ok"]["config"]["workspace"], folder)

    def test_switching_the_language_relabels_the_tray_menu(self):
        with Desktop(sni=True) as desk:
            with WebDriver(desk) as driver:
                wait_for(lambda: "Quit Quellora" in tray_menu_labels(desk),
                         what="the English tray menu")
                self.assertEqual(driver.call_host("set_ui_language", {"language": "fr"}),
                                 {"ok": None})
                wait_for(lambda: "Quitter Quellora" in tray_menu_labels(desk),
                         what="the French tray menu")
                with open(desk.config_path()) as f:
                    self.assertIn('"ui_language": "fr"', f.read())


class HangingOpener(unittest.TestCase):
    def test_is_killed_at_the_limit_while_the_window_keeps_answering(self):
        with Desktop() as desk:
            opener = os.path.join(desk.fake_bin, "xdg-open")
            with open(opener, "w") as f:
                f.write('#!/bin/sh\nprintf "%s\\n" "$@" > "$0.args"\necho $$ > "$0.pid"\n'
                        'exec sleep 60\n')
            with WebDriver(desk) as driver:
                driver.wait_script("return document.readyState === 'complete'", what="the page")
                driver.execute(CALL_LATER, "open_public_page",
                               {"destination": "privacy", "language": "zh-CN"})

                def opener_pid():
                    try:
                        with open(opener + ".pid") as f:
                            text = f.read().strip()
                        return int(text) if text else None
                    except OSError:
                        return None

                pid = wait_for(opener_pid, what="the opener to start")
                # A main-thread command answers while the opener still runs.
                self.assertIn("ok", driver.call_host("get_relay_snapshot"))
                self.assertTrue(pid_alive(pid), "the opener was still running meanwhile")
                self.assertIsNone(driver.execute("return window.__later"))

                answer = driver.wait_script("return window.__later", what="the open's answer",
                                            timeout=60)
                self.assertEqual(answer, {"error": "quellora:open_web_failed"})
                # Killed and reaped: not even a zombie is left.
                self.assertFalse(os.path.exists("/proc/%d" % pid))
                with open(opener + ".args") as f:
                    self.assertEqual(f.read(), "https://quellora.app/zh/legal/privacy/\n")


if __name__ == "__main__":
    unittest.main()
