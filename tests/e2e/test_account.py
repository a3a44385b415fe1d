"""The computer's identity in the real host, with the Relay stand-in and the loopback test
service, the commands called through the page's bridge: a desktop sign-in approved at the
service and a paired client outlive a restart of the host, with the Relay connected again;
signing out; switching to another instance and back."""

import hashlib
import json
import os
import secrets
import sys
import unittest
import urllib.request

from flows import end_session
from harness import Desktop, WebDriver, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from test_service import TestService  # noqa: E402

PROTOCOL = "SPAKE2-P256-SHA256-HKDF-HMAC"


def post(origin, path, body):
    request = urllib.request.Request(origin + path, data=json.dumps(body).encode(),
                                     method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read().decode() or "null")


def ok(answer):
    if "ok" not in answer:
        raise AssertionError("the host refused: %r" % (answer,))
    return answer["ok"]


def relay_phase(driver):
    return ok(driver.call_host("get_relay_snapshot"))["phase"]


class AccountThroughTheBridge(unittest.TestCase):
    def setUp(self):
        self.service = TestService().start()
        self.other = TestService().start()

    def tearDown(self):
        self.service.stop()
        self.other.stop()

    def switch(self, driver, origin):
        current = ok(driver.call_host("get_bootstrap"))["config"]["server_url"]
        answer = ok(driver.call_host("switch_instance", {
            "serverUrl": origin, "previousServerUrl": current, "confirmed": True}))
        self.assertEqual(answer["config"]["server_url"], origin)
        self.assertFalse(answer["secrets"]["device_token"])
        return answer["config"]

    def sign_in(self, driver, config):
        """The desktop sign-in as the window runs it, approved at the service."""
        origin = config["server_url"]
        token = secrets.token_urlsafe(32)
        started = post(origin, "/api/desktop-login/start",
                       {"relay_token_hash": hashlib.sha256(token.encode()).hexdigest(),
                        "name": "e2e"})
        device_id = post(origin, "/_test/desktop-login/%s/approve" % started["request_id"],
                         {"account_email": "ada@example.com"})["device_id"]
        answer = ok(driver.call_host("complete_desktop_login", {"input": {
            "server_url": origin, "expected_device_id": config["device_id"],
            "device_id": device_id, "device_token": token,
            "account_email": "ada@example.com"}}))
        self.assertEqual(answer["config"]["device_id"], device_id)
        self.assertTrue(answer["secrets"]["device_token"])
        self.assertFalse(answer["secrets"]["e2ee_key"])
        return answer["config"], token

    def pair_client(self, driver, config):
        """A client pairing through the host's commands, the service playing the client."""
        origin = config["server_url"]
        pairing_id = "pair_" + secrets.token_urlsafe(32)
        share = secrets.token_urlsafe(65)[:87]
        started = ok(driver.call_host("start_browser_pairing", {"input": {
            "server_url": origin, "expected_device_id": config["device_id"],
            "pairing_id": pairing_id, "protocol": PROTOCOL, "initiator_share": share}}))
        self.assertIn("expires_at", started)
        client = post(origin, "/_test/pairings/%s/respond" % pairing_id,
                      {"responder_share": "s", "responder_confirm": "c"})["browser_id"]
        answer = ok(driver.call_host("complete_browser_pairing", {"input": {
            "server_url": origin, "expected_device_id": config["device_id"],
            "e2ee_key": secrets.token_urlsafe(32), "pairing_id": pairing_id,
            "browser_id": client, "desktop_confirm": secrets.token_urlsafe(32)}}))
        self.assertEqual(answer["config"]["browser_ids"][-1], client)
        self.assertTrue(answer["secrets"]["e2ee_key"])
        return client

    def test_sign_in_outlives_a_restart_then_sign_out_and_switch_back(self):
        with Desktop() as desk:
            driver = WebDriver(desk).__enter__()
            try:
                config = self.switch(driver, self.service.origin)
                config, token = self.sign_in(driver, config)
                client = self.pair_client(driver, config)
                self.assertEqual(relay_phase(driver), "connected")
            finally:
                end_session(driver)

            with WebDriver(desk) as driver:
                boot = ok(driver.call_host("get_bootstrap"))
                self.assertEqual(boot["config"]["device_id"], config["device_id"])
                self.assertEqual(boot["config"]["account_email"], "ada@example.com")
                self.assertEqual(boot["config"]["browser_ids"], [client])
                self.assertTrue(boot["secrets"]["device_token"])
                self.assertTrue(boot["secrets"]["e2ee_key"])
                wait_for(lambda: relay_phase(driver) == "connected",
                         what="the Relay to connect after the restart")
                listed = ok(driver.call_host("list_browser_authorizations"))
                self.assertEqual([entry["id"] for entry in listed], [client])

                signed_out = ok(driver.call_host("logout"))
                self.assertTrue(signed_out["config"]["device_id"].startswith("mac_"))
                self.assertEqual(signed_out["config"]["server_url"], self.service.origin)
                self.assertEqual(signed_out["config"]["browser_ids"], [])
                self.assertFalse(signed_out["secrets"]["device_token"])
                self.assertEqual(relay_phase(driver), "stopped")
                revoked = self.service.state.revoked
                self.assertIn(hashlib.sha256(token.encode()).hexdigest(), revoked)

                self.switch(driver, self.other.origin)
                back = self.switch(driver, self.service.origin)
                self.assertTrue(back["device_id"].startswith("mac_"))
                self.assertIsNone(back["account_email"])

            with open(desk.config_path()) as f:
                self.assertEqual(json.load(f)["server_url"], self.service.origin)


if __name__ == "__main__":
    unittest.main()
