"""A first pairing end to end: the real host's page shows a code, this test plays the client
with the independent SPAKE2 (tests/spake2), and the computer ends signed in, paired and with
the Relay stand-in connected to the loopback test service. Screenshots of each step in English
and Arabic go to build/e2e-screenshots/."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
sys.path.insert(0, os.path.join(HERE, "..", "spake2"))

from harness import Desktop, WebDriver, build_dir, wait_for  # noqa: E402
from test_service import TestService  # noqa: E402
import spake2_p256  # noqa: E402

SHOTS = os.path.join(build_dir(), "e2e-screenshots")


def page_text(wd, element_id):
    return wd.execute("return document.getElementById(arguments[0]).textContent;", element_id)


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
                    (pairing_id, record), = service.state.pairings.items()
                    share = record["initiator_share"]
                answer = spake2_p256.respond(pairing_id, code, share)
                with service.state.lock:
                    record.update(status="responded", responder_share=answer["responder_share"],
                                  responder_confirm=answer["responder_confirm"],
                                  browser_id="web_" + "1" * 32)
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
