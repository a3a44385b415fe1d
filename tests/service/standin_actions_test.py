"""The Relay stand-in's one-shot actions against the loopback test service."""

import json
import os
import subprocess
import unittest

from test_service import TestService, token_hash

TOKEN = "T" * 43


def standin():
    build = os.environ.get("QUELLORA_BUILD_DIR") or os.path.join(
        os.path.dirname(__file__), "..", "..", "build")
    return os.environ.get("QUELLORA_CORE") or os.path.join(build, "quellora-core")


class StandinActionsTest(unittest.TestCase):
    def setUp(self):
        self.service = TestService().start()
        self.state = self.service.state
        self.device_id = "dev_" + "a" * 32
        self.state.devices[token_hash(TOKEN)] = self.device_id

    def tearDown(self):
        self.service.stop()

    def run_action(self, action, stdin="", **env):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("RELAY_")}
        environment.update({"RELAY_SERVER_URL": self.service.origin + "/"}, **env)
        done = subprocess.run([standin(), action], input=stdin.encode(), env=environment,
                              capture_output=True, timeout=60)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_each_action_reaches_its_endpoint(self):
        self.state.pairings["pair one"] = {"status": "responded", "device_id": self.device_id}
        cases = [
            ("revoke", {"RELAY_DEVICE_TOKEN": TOKEN}, "POST", "/api/relay/revoke"),
            ("start-browser-pairing",
             {"RELAY_DEVICE_TOKEN": TOKEN, "RELAY_PAIRING_ID": "p2",
              "RELAY_PAIRING_PROTOCOL": "SPAKE2-P256-SHA256-HKDF-HMAC",
              "RELAY_PAIRING_INITIATOR_SHARE": "s"}, "POST", "/api/relay/pairings/start"),
            ("cancel-browser-pairing", {"RELAY_DEVICE_TOKEN": TOKEN, "RELAY_PAIRING_ID": "p2"},
             "POST", "/api/relay/pairings/p2/cancel"),
            ("complete-browser-pairing",
             {"RELAY_PAIRING_ID": "pair one", "RELAY_BROWSER_ID": "web_" + "b" * 32,
              "RELAY_DESKTOP_CONFIRM": "c"}, "POST", "/api/relay/pairings/pair%20one/complete"),
            ("list-browser-authorizations", {"RELAY_DEVICE_TOKEN": TOKEN}, "GET",
             "/api/relay/browsers"),
            ("revoke-browser-authorization",
             {"RELAY_DEVICE_TOKEN": TOKEN, "RELAY_BROWSER_ID": "web_" + "b" * 32}, "POST",
             "/api/relay/browsers/web_" + "b" * 32 + "/revoke"),
            ("feedback", {"RELAY_FEEDBACK_ACTION": "submit", "RELAY_DEVICE_TOKEN": TOKEN},
             "POST", "/api/desktop/feedback"),
        ]
        # revoke goes last: it ends the token the others use
        for action, env, method, path in cases[1:] + cases[:1]:
            with self.subTest(action=action):
                before = len(self.state.requests)
                status, out, err = self.run_action(action, stdin="{}", **env)
                self.assertEqual(status, 0, err)
                request = self.state.requests[before]
                self.assertEqual((request["method"], request["path"]), (method, path))
                carries_token = "RELAY_DEVICE_TOKEN" in env
                self.assertEqual(request.get("authorization"),
                                 "Bearer " + TOKEN if carries_token else None)
                self.assertNotIn(TOKEN, out + err)
        self.assertEqual(self.state.revoked, [token_hash(TOKEN)])

    def test_printed_records(self):
        status, out, _ = self.run_action(
            "start-browser-pairing", RELAY_DEVICE_TOKEN=TOKEN, RELAY_PAIRING_ID="p3",
            RELAY_PAIRING_PROTOCOL="x", RELAY_PAIRING_INITIATOR_SHARE="s")
        self.assertEqual((status, list(json.loads(out))), (0, ["expires_at"]))
        self.state.browsers[self.device_id] = [{"id": "web_1", "name": "n"}]
        status, out, _ = self.run_action("list-browser-authorizations", RELAY_DEVICE_TOKEN=TOKEN)
        self.assertEqual((status, json.loads(out)), (0, {"browsers": [{"id": "web_1",
                                                                       "name": "n"}]}))
        status, out, _ = self.run_action("feedback", stdin='{"text":"hi"}',
                                         RELAY_FEEDBACK_ACTION="submit", RELAY_DEVICE_TOKEN=TOKEN)
        self.assertEqual((status, json.loads(out)), (0, {"ok": True}))
        self.assertEqual(self.state.feedback[-1], {"text": "hi"})

    def test_failures_end_with_a_non_zero_status(self):
        cases = [
            ("unknown token", "revoke", {"RELAY_DEVICE_TOKEN": "U" * 43}, None),
            ("no token", "revoke", {}, None),
            ("service error", "revoke", {"RELAY_DEVICE_TOKEN": TOKEN},
             {"path": "/api/relay/revoke", "status": 500}),
            ("redirect not followed", "revoke", {"RELAY_DEVICE_TOKEN": TOKEN},
             {"path": "/api/relay/revoke", "redirect_to": "/elsewhere"}),
            ("record without its member", "list-browser-authorizations",
             {"RELAY_DEVICE_TOKEN": TOKEN},
             {"path": "/api/relay/browsers", "status": 200, "body": "{}"}),
        ]
        for name, action, env, behaviour in cases:
            with self.subTest(name):
                self.state.behaviours.clear()
                if behaviour:
                    self.state.behaviours[behaviour.pop("path")] = behaviour
                status, _, _ = self.run_action(action, **env)
                self.assertNotEqual(status, 0)
        self.assertEqual(self.state.revoked, [])
        self.assertNotIn("/elsewhere", [r["path"] for r in self.state.requests])
        status, _, _ = self.run_action("no-such-action")
        self.assertEqual(status, 64)


if __name__ == "__main__":
    unittest.main()
