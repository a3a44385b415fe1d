"""The whole system on one machine, from a clean HOME, through the real window as a user
drives it: the installed host under Xvfb with trayer as the tray, the Relay stand-in installed
beside it, two loopback test services and a loopback update server.

In order: pick the service in the instance dialog; sign this computer in with a first pairing
(the client played by the tests' own SPAKE2, reading the code from the page) and see the Relay
connect; pair a second client while the Relay runs and see its key reach that same Relay
process; revoke one client in the revoke dialog; switch to another service instance and back;
sign in again and sign out; then check for an update from the tray, install the signed package
and see the restarted host report the new version. The run is made once in English and once in
Arabic (the page's language setting), with a screenshot of every screen under
build/e2e-screenshots/whole-system/; the update is installed only in the last run, the first
one puts the offer aside with "Later".
"""

import json
import os
import subprocess
import unittest

from flows import (Screens, answer_as_client, choose_language, click, click_enabled, page_text,
                   type_into, wait_dialog, wait_shown)
from harness import Desktop, WebDriver, child_pids, gi_python, pid_alive, process_name, wait_for
from test_service import TestService
from update_package import (NEXT_VERSION, TARGET, VERSION, UpdateService,
                            installed_for, lifecycle_records,
                            make_key, make_package, manifest, sign, started_versions)

HERE = os.path.dirname(os.path.abspath(__file__))
SLOW = 120  # the page's scrypt and the Relay's start on a busy machine

# The tray's update item, as the host names it in each language.
CHECK_FOR_UPDATES = {
    "en": "Check for Updates\u2026",
    "ar": "\u0627\u0644\u0628\u062d\u062b \u0639\u0646 \u062a\u062d\u062f\u064a\u062b\u0627\u062a\u2026",
}
INSTANCE_READY = "Connection verified. Sign in on this service after switching."


def ok(answer):
    if "ok" not in answer:
        raise AssertionError("the host refused: %r" % (answer,))
    return answer["ok"]


def arguments(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")[1:-1]
    except OSError:
        return []


def relay_pids(host_pid):
    """The host's long-running Relay processes, not its one-shot actions (a stopped one may
    wait a moment to be reaped)."""
    return [p for p in child_pids(host_pid) if process_name(p) == "quellora-core" and
            pid_alive(p) and arguments(p) == [b"relay"]]


def spawned_count(desk):
    return sum(1 for r in lifecycle_records(desk) if r.get("event") == "spawned")


def browser_ids_at(service, device_id):
    with service.state.lock:
        return [b["id"] for b in service.state.browsers.get(device_id, [])]


def saved_settings(desk):
    with open(desk.config_path()) as f:
        return json.load(f)


def client_rows(driver):
    return driver.execute("return [...document.querySelectorAll('#browser-list [data-revoke-browser]')]"
                          ".map(b => b.dataset.revokeBrowser);")


class WholeSystem(unittest.TestCase):
    def setUp(self):
        self.work, self.program = installed_for(self, "system")
        self.key = make_key(self.work, "release")
        package = make_package(self.work, self.program)
        signature = sign(package, self.key, "version:%s target:%s" % (NEXT_VERSION, TARGET))
        self.updates = UpdateService()
        self.addCleanup(self.updates.close)
        with open(package, "rb") as f:
            self.updates.routes["/package.tar.gz"] = f.read()
        self.updates.routes["/updates/latest.json"] = manifest(
            signature, url=self.updates.origin + "/package.tar.gz")
        # The two instances differ in their host name too: both forms of a loopback origin.
        self.service = TestService("127.0.0.1").start()
        self.addCleanup(self.service.stop)
        self.other = TestService("localhost").start()
        self.addCleanup(self.other.stop)

    # ---- steps ----
    def switch_instance(self, driver, origin, shots=None):
        """Moves the computer to the service at `origin` through the instance dialog."""
        click_enabled(driver, "open-instance-settings")
        wait_dialog(driver, "instance-dialog")
        click(driver, selector="#instance-kind option[value='custom']")
        driver.wait_script("return document.getElementById('instance-kind').value === 'custom' && "
                           "!document.getElementById('instance-origin').readOnly;",
                           "the self-hosted choice")
        type_into(driver, "instance-origin", origin)
        click(driver, "instance-probe")
        driver.wait_script("return document.getElementById('instance-status').textContent === %r;"
                           % INSTANCE_READY, "the probe of " + origin)
        click(driver, "instance-confirm")
        driver.wait_script("return !document.getElementById('instance-save').disabled;",
                           "the switch button")
        if shots:
            shots.take(driver, "instance-dialog")
        click(driver, "instance-save")
        wait_dialog(driver, "instance-dialog", is_open=False)
        wait_shown(driver, "login-view", "the sign-in view of " + origin)
        self.assertEqual(saved_settings(self.desk)["server_url"], origin)
        self.assertIn(origin, page_text(driver, "open-instance-settings"))

    def first_pairing(self, driver, client_id, shots=None):
        """Signs the computer in: the page shows a code, the client answers with it."""
        click_enabled(driver, "login-button")
        driver.wait_script("return document.getElementById('pairing-code').textContent !== '' &&"
                           " document.getElementById('login-pairing-qr').hasAttribute('aria-label');",
                           "the code and its QR code", timeout=SLOW)
        if shots:
            shots.take(driver, "sign-in-code", show="pairing-code")
        answer = answer_as_client(self.service, page_text(driver, "pairing-code"), "initial",
                                  client_id)
        wait_shown(driver, "home-view", "the home view", timeout=SLOW)
        driver.wait_script("return document.getElementById('status-card').dataset.tone === 'success';",
                           "the Relay connected", timeout=SLOW)
        # The list fills in after the home view shows, moving what lies below it: a click aimed
        # before it settles can land beside its target.
        wait_for(lambda: client_rows(driver) == [client_id], timeout=SLOW,
                 what="the new client in the list")
        return answer

    def check_for_update(self, driver, language):
        """The tray's update item, clicked through the menu the tray exports on the bus."""
        client = [gi_python(), os.path.join(HERE, "dbusmenu_client.py")]
        pid = str(driver.host_pid())

        def labels():
            out = subprocess.run(client + ["layout", pid], env=self.desk.env, check=True,
                                 capture_output=True, timeout=30).stdout
            found, todo = [], [json.loads(out)]
            while todo:
                node = todo.pop()
                found.append(node.get("label"))
                todo += node["children"]
            return found
        # The tray follows the page's language once the host has taken it over.
        wait_for(lambda: CHECK_FOR_UPDATES[language] in labels(),
                 what="the tray's update item in %s (%s)" % (language, labels()))
        subprocess.run(client + ["click", pid, CHECK_FOR_UPDATES[language]],
                       env=self.desk.env, check=True, capture_output=True, timeout=30)
        wait_shown(driver, "update-card", "the update card")
        self.assertIn(NEXT_VERSION, page_text(driver, "update-card"))

    # ---- the run ----
    def run_system(self, language, install):
        shots = Screens("whole-system", language)
        with Desktop(tray=True) as desk:
            self.desk = desk
            desk.env["TAMBRIX_UPDATE_ORIGIN"] = self.updates.origin
            desk.env["TAMBRIX_UPDATE_PUBKEY"] = self.key["public"]
            driver = WebDriver(desk, binary=os.path.join(self.program, "quellora")).__enter__()
            try:
                self.drive(driver, language, install, shots)
            finally:
                driver.__exit__(None, None, None)

    def drive(self, driver, language, install, shots):
        desk = self.desk
        wait_shown(driver, "login-view", "the sign-in view")
        if language != "en":
            choose_language(driver, language)
        self.assertEqual(driver.execute("return document.documentElement.dir;"),
                         "rtl" if language == "ar" else "ltr")
        shots.take(driver, "sign-in")

        # A clean machine starts on the official service: move it to the test service.
        self.switch_instance(driver, self.service.origin, shots)

        # 1, 2. Sign in with a first pairing; the Relay starts and connects.
        first = "web_" + "1" * 32
        answer = self.first_pairing(driver, first, shots)
        shots.take(driver, "home-connected")
        with self.service.state.lock:
            record = dict(self.service.state.pairings[answer["pairing_id"]])
        self.assertEqual(record["status"], "paired")
        self.assertEqual(record["desktop_confirm"], answer["expected_desktop_confirm"])
        boot = ok(driver.call_host("get_bootstrap"))
        device_id = boot["config"]["device_id"]
        self.assertEqual(device_id, record["device_id"])
        self.assertEqual(boot["config"]["browser_ids"], [first])
        self.assertEqual(boot["relay"]["phase"], "connected")
        host = driver.host_pid()
        relay, = wait_for(lambda: relay_pids(host), what="the Relay process")
        spawned = spawned_count(desk)
        self.assertEqual(spawned, 1)
        wait_for(lambda: client_rows(driver) == [first], what="the first client in the list")

        # 3. A second client while the Relay runs: its key goes to that same Relay process.
        second = "web_" + "2" * 32
        click_enabled(driver, "new-pairing")
        driver.wait_script("return document.getElementById('replacement-pairing-code').textContent !== '';",
                           "the second code", timeout=SLOW)
        shots.take(driver, "second-client-code", show="replacement-pairing-code")
        answer_as_client(self.service, page_text(driver, "replacement-pairing-code"), "browser",
                         second)
        wait_for(lambda: client_rows(driver) == [first, second], timeout=SLOW,
                 what="both clients in the list")
        shots.take(driver, "two-clients", show="browser-list")
        self.assertEqual(browser_ids_at(self.service, device_id), [first, second])
        self.assertEqual(ok(driver.call_host("get_bootstrap"))["config"]["browser_ids"],
                         [first, second])
        self.assertEqual(relay_pids(host), [relay], "the Relay was restarted")
        self.assertEqual(spawned_count(desk), spawned)
        self.assertEqual(ok(driver.call_host("get_relay_snapshot"))["phase"], "connected")

        # 4. Revoke the first client in the revoke dialog.
        click(driver, selector="#browser-list [data-revoke-browser=%r]" % first)
        wait_dialog(driver, "revoke-browser-dialog")
        self.assertEqual(page_text(driver, "revoke-browser-name"), "Test browser")
        shots.take(driver, "revoke-dialog")
        click_enabled(driver, "confirm-revoke-browser")
        wait_dialog(driver, "revoke-browser-dialog", is_open=False)
        wait_for(lambda: client_rows(driver) == [second], what="the list without the client")
        self.assertEqual(browser_ids_at(self.service, device_id), [second])
        self.assertEqual(saved_settings(desk)["browser_ids"], [second])
        shots.take(driver, "revoked", show="browser-list")

        # 5. Another instance and back: each switch stops the Relay and forgets this computer's
        # identity, but revokes nothing at the service it leaves.
        with self.service.state.lock:
            revoked_before = len(self.service.state.revoked)
        self.switch_instance(driver, self.other.origin)
        shots.take(driver, "other-instance")
        wait_for(lambda: not pid_alive(relay), what="the Relay to stop")
        with self.service.state.lock:
            self.assertEqual(len(self.service.state.revoked), revoked_before)
        settings = saved_settings(desk)
        self.assertEqual(settings["browser_ids"], [])
        self.assertNotEqual(settings["device_id"], device_id)
        self.switch_instance(driver, self.service.origin)
        self.assertEqual(saved_settings(desk)["browser_ids"], [])

        # 6. Sign in again, then sign out through the settings' account actions.
        self.first_pairing(driver, "web_" + "3" * 32)
        host_relay, = wait_for(lambda: relay_pids(host), what="the Relay process")
        click_enabled(driver, "logout-button")
        wait_dialog(driver, "logout-dialog")
        shots.take(driver, "sign-out-dialog")
        click_enabled(driver, "confirm-logout")
        wait_shown(driver, "login-view", "the sign-in view after signing out")
        wait_dialog(driver, "logout-dialog", is_open=False)
        wait_for(lambda: not pid_alive(host_relay), what="the Relay to stop")
        self.assertEqual(ok(driver.call_host("get_relay_snapshot"))["phase"], "stopped")
        self.assertEqual(saved_settings(desk)["browser_ids"], [])
        with self.service.state.lock:
            self.assertEqual(len(self.service.state.revoked), revoked_before + 1)
        shots.take(driver, "signed-out")

        # 7. An update from the tray: offered in the card; installed and restarted in the last run.
        self.check_for_update(driver, language)
        shots.take(driver, "update-offered")
        if not install:
            click_enabled(driver, "update-later")
            driver.wait_script("return document.getElementById('update-card').classList.contains('is-hidden');",
                               "the update card to hide")
            return
        self.assertEqual(started_versions(desk), [VERSION])
        first_host = driver.host_pid()
        click_enabled(driver, "install-update")
        wait_for(lambda: NEXT_VERSION in started_versions(desk), timeout=SLOW,
                 what="the restarted host's start")
        self.assertEqual(started_versions(desk), [VERSION, NEXT_VERSION])
        wait_for(lambda: not pid_alive(first_host), what="the old host's end")
        with open(os.path.join(self.program, "quellora-install.json")) as f:
            self.assertEqual(json.load(f)["version"], NEXT_VERSION)

    def test_sign_in_pair_revoke_switch_sign_out_and_update_in_english_and_arabic(self):
        for language, install in (("en", False), ("ar", True)):
            with self.subTest(language=language):
                self.run_system(language, install)


if __name__ == "__main__":
    unittest.main()
