"""A first pairing end to end: the real host's page shows a code, this test plays the client
with the independent SPAKE2 (tests/spake2), and the computer ends signed in, paired and with
the Relay stand-in connected to the loopback test service. Screenshots of each step in English
and Arabic go to build/e2e-screenshots/."""

import json
import os
import unittest

from flows import SHOTS, answer_as_client, page_text
from harness import Desktop, WebDriver, wait_for
from test_service import TestService


class FirstPairingTest(unittest.TestCase):
    def run_pairing(self, language):
        with TestService() as service, Desktop() as desk:
            os.makedirs(os.path.dirname(desk.config_path()), exist_ok=True)
            work = os.path.join(desk.home, "work")
            os.makedirs(work)
            with open(desk.config_path(), "w") as f:
                json.dump({"server_url": service.origin, "device_id": "dev_" + "a" * 32, "adapter": "codex",
                           "default_provider": "codex", "workspace": work, "browser_ids": [],
                           "ui_language": language}, f)
            os.makedirs(SHOTS, exist_ok=True)
            with WebDriver(desk) as wd:
                wd.wait_script("return document.getElementById('login-view')?.classList.contains('is-hidden') === false;",
                               "the sign-in view")
                with open(os.path.join(SHOTS, "first-pairing-1-sign-in-%s.png" % language), "wb") as f:
                    f.write(wd.screenshot_png())
                wd.execute("document.getElementById('login-button').click();")
                wd.wait_script("return document.getElementById('pairing-code').textContent !== '' &&"
                               " document.getElementById('login-pairing-qr').hasAttribute('aria-label');",
                               "the code and its QR code", timeout=120)
                code = page_text(wd, "pairing-code")
                # The countdown's digits are those of the window's number format for the language,
                # like every other number on the page (Arabic-Indic in Arabic here).
                expiry, digits = wd.execute(
                    "return [document.getElementById('login-pairing-expiry').textContent,"
                    " new Intl.NumberFormat(arguments[0]).format(1234567890)];", language)
                shown = [c for c in expiry if c.isdigit()]
                self.assertTrue(shown, expiry)
                self.assertTrue(set(shown) <= set(digits), (expiry, digits))
                with open(os.path.join(SHOTS, "first-pairing-2-code-%s.png" % language), "wb") as f:
                    f.write(wd.screenshot_png())
                with service.state.lock:
                    self.assertEqual(len(service.state.pairings), 1)
                answer = answer_as_client(service, code, "initial", "web_" + "1" * 32)
                pairing_id = answer["pairing_id"]
                wd.wait_script("return document.getElementById('home-view')?.classList.contains('is-hidden') === false;",
                               "the home view", timeout=120)
                wd.wait_script("return document.getElementById('status-card').dataset.tone === 'success';",
                               "the Relay connected", timeout=120)
                with open(os.path.join(SHOTS, "first-pairing-3-connected-%s.png" % language), "wb") as f:
                    f.write(wd.screenshot_png())
                with service.state.lock:
                    completed = dict(service.state.pairings[pairing_id])
                    devices = dict(service.state.devices)
                self.assertEqual(completed["status"], "paired")
                self.assertEqual(completed["desktop_confirm"], answer["expected_desktop_confirm"])
                bootstrap = wd.call_host("get_bootstrap")["ok"]
                self.assertEqual(bootstrap["config"]["device_id"], completed["device_id"])
                self.assertEqual(bootstrap["config"]["browser_ids"], ["web_" + "1" * 32])
                self.assertEqual(bootstrap["secrets"], {"device_token": True, "e2ee_key": True})
                self.assertIn(completed["device_id"], devices.values())
                self.assertEqual(bootstrap["relay"]["phase"], "connected")
                # The stand-in reached the service with the new device's token.
                wait_for(lambda: any(r["path"] == "/api/instance" for r in service.state.requests),
                         what="the Relay's request")

    def test_first_pairing_in_english_and_arabic(self):
        for language in ("en", "ar"):
            with self.subTest(language=language):
                self.run_pairing(language)


if __name__ == "__main__":
    unittest.main()
