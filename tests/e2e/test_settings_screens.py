"""The settings and diagnostics screens in the real host window: a working folder chosen through
the picker and saved from the page is shown again after the host restarts, and the diagnostics
dialog shows the host's own log lines.

The native folder dialog cannot be driven from a WebDriver session; in test mode the host's
picker answers with TAMBRIX_TEST_PICKED_FOLDER instead of showing it."""

import os
import secrets
import unittest

from flows import click, end_session, wait_shown
from harness import Desktop, WebDriver, wait_for

SHOWN = ("const view = document.getElementById('home-view');"
         "return !!view && !view.classList.contains('is-hidden');")
PAIRING_COMPLETED = "The secure connection was completed."


def pair_this_computer(driver):
    """Completes a first pairing through the bridge, so the page shows its home view."""
    config = driver.call_host("get_bootstrap")["ok"]["config"]
    answer = driver.call_host("complete_pairing", {"input": {
        "server_url": config["server_url"],
        "expected_device_id": config["device_id"],
        "device_id": "dev_" + secrets.token_hex(16),
        "browser_id": "web_" + secrets.token_hex(16),
        "device_token": secrets.token_urlsafe(32)[:43],
        "e2ee_key": secrets.token_urlsafe(32)[:43],
    }})
    if "ok" not in answer:
        raise AssertionError("pairing failed: %s" % answer)
    driver.reload()


def restarted_and_reconnecting(driver, pid_before):
    relay = driver.call_host("get_relay_snapshot")["ok"]
    return (relay["pid"] not in (None, pid_before) and
            relay["last_error"] == "quellora:relay_reconnecting")


class SettingsScreensInTheRealWindow(unittest.TestCase):
    def test_the_picked_working_folder_outlives_a_restart_and_diagnostics_show_the_host_log(self):
        with Desktop() as desk:
            folder = os.path.join(desk.home, "projects", "tasks")
            os.makedirs(folder)
            desk.env["TAMBRIX_TEST_PICKED_FOLDER"] = folder
            driver = WebDriver(desk).__enter__()
            try:
                driver.wait_script("return document.readyState === 'complete' && "
                                   "!!document.getElementById('login-view');", what="the page")
                pair_this_computer(driver)
                driver.wait_script(SHOWN, what="the home view")
                before = driver.execute("return document.getElementById('workspace-path').title;")
                self.assertNotEqual(before, folder)

                # The settings dialog opens and closes; the folder lives in the settings section.
                click(driver, "open-settings")
                driver.wait_script("return document.getElementById('settings-dialog').open;",
                                   what="the settings dialog")
                click(driver, "settings-close")
                driver.wait_script("return !document.getElementById('settings-dialog').open;",
                                   what="the settings dialog to close")
                relay_before = driver.call_host("get_relay_snapshot")["ok"]["pid"]
                click(driver, "choose-workspace")
                driver.wait_script(
                    "return document.getElementById('workspace-path').title === arguments[0];"
                    .replace("arguments[0]", repr(folder)), what="the saved folder")
                # A new folder restarts the Relay, which has no service to reach here: the
                # status card loses its error line and gets it back, moving what lies below
                # it. Click there only once the new run has reported and the page shows it.
                wait_for(lambda: restarted_and_reconnecting(driver, relay_before),
                         what="the Relay's new run to report")
                wait_shown(driver, "status-error", "the Relay's error line again")
                shown = driver.execute("return document.getElementById('workspace-path').textContent;")
                self.assertEqual(shown, "…/home/projects/tasks")

                # The host's own log: every buffered entry is a line, through the page's texts.
                logs = driver.call_host("get_relay_snapshot")["ok"]["logs"]
                self.assertTrue(any(e["message"] == "quellora:pairing_completed" for e in logs), logs)
                click(driver, "open-diagnostics")
                driver.wait_script("return document.getElementById('diagnostics-dialog').open;",
                                   what="the diagnostics dialog")
                text = driver.execute("return document.getElementById('diagnostic-log').textContent;")
                lines = text.split("\n")
                # One line per entry of the last published status; the buffer may have grown
                # since without a publication.
                latest = driver.call_host("get_relay_snapshot")["ok"]["logs"]
                self.assertTrue(1 <= len(lines) <= len(latest), (text, latest))
                self.assertTrue(any(line.endswith(PAIRING_COMPLETED) for line in lines), text)
                self.assertNotIn("quellora:", text)
            finally:
                end_session(driver)

            with WebDriver(desk) as again:
                again.wait_script(SHOWN, what="the home view after the restart")
                again.wait_script(
                    "const path = document.getElementById('workspace-path');"
                    "return !!path && path.title === arguments[0];"
                    .replace("arguments[0]", repr(folder)), what="the folder after the restart")
                self.assertEqual(again.call_host("get_bootstrap")["ok"]["config"]["workspace"],
                                 folder)


if __name__ == "__main__":
    unittest.main()
