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

    def test_an_answer_nested_deeper_than_any_real_one_is_refused_whole(self):
        # Copying and printing a value recurse through it: a deep enough answer would overflow
        # the stack. 64 levels are read, like the host reads answers; more end with status 1.
        def nested(arrays, inside="[]"):
            return "[" * arrays + inside + "]" * arrays

        cases = [
            ("list at the bound", "list-browser-authorizations", "/api/relay/browsers",
             '{"browsers":' + nested(62) + "}", 0),
            ("list one deeper", "list-browser-authorizations", "/api/relay/browsers",
             '{"browsers":' + nested(63) + "}", 1),
            ("list half a million deep", "list-browser-authorizations", "/api/relay/browsers",
             '{"browsers":' + nested(500000) + "}", 1),
            ("feedback at the bound", "feedback", "/api/desktop/feedback", nested(63), 0),
            ("feedback half a million deep", "feedback", "/api/desktop/feedback",
             nested(500000, '{"a":{}}'), 1),
        ]
        for name, action, path, body, expected in cases:
            with self.subTest(name):
                self.state.behaviours.clear()
                self.state.behaviours[path] = {"status": 200, "body": body}
                status, out, err = self.run_action(action, stdin="{}", RELAY_DEVICE_TOKEN=TOKEN,
                                                   RELAY_FEEDBACK_ACTION="submit")
                self.assertEqual(status, expected, err)
                if expected == 0:
                    self.assertEqual(json.loads(out), json.loads(body))
                else:
                    self.assertEqual(out, "")

    def test_a_value_that_is_not_utf8_is_refused_before_any_request(self):
        # Each goes into a JSON request body, which holds UTF-8 text only.
        hostile = {"Latin-1 e acute": b"caf\xe9", "lone continuation byte": b"\x80",
                   "overlong slash": b"\xc0\xaf", "truncated euro sign": b"\xe2\x82",
                   "surrogate half": b"\xed\xa0\x80"}
        start = {"RELAY_DEVICE_TOKEN": TOKEN, "RELAY_PAIRING_ID": "p4",
                 "RELAY_PAIRING_PROTOCOL": "x", "RELAY_PAIRING_INITIATOR_SHARE": "s"}
        complete = {"RELAY_PAIRING_ID": "p5", "RELAY_BROWSER_ID": "web_" + "b" * 32,
                    "RELAY_DESKTOP_CONFIRM": "c"}
        places = [("start-browser-pairing", start, "RELAY_PAIRING_ID"),
                  ("start-browser-pairing", start, "RELAY_PAIRING_PROTOCOL"),
                  ("start-browser-pairing", start, "RELAY_PAIRING_INITIATOR_SHARE"),
                  ("complete-browser-pairing", complete, "RELAY_BROWSER_ID"),
                  ("complete-browser-pairing", complete, "RELAY_DESKTOP_CONFIRM")]
        for action, env, variable in places:
            for kind, value in hostile.items():
                with self.subTest(action=action, variable=variable, value=kind):
                    before = len(self.state.requests)
                    status, out, err = self.run_action(action, **{**env, variable: value})
                    self.assertEqual(status, 1, err)
                    self.assertIn(variable + " is not UTF-8", err)
                    self.assertEqual(out, "")
                    self.assertEqual(len(self.state.requests), before)

    def test_control_lines_of_any_shape_leave_the_reader_answering(self):
        key_line = {"type": "quellora:browser_key", "browser_id": "web_" + "c" * 32,
                    "key": "k" * 43}

        def line(value):
            return json.dumps(value).encode()

        # Each hostile line, then a good one: the good one is still answered, and the run ends
        # as usual when its input ends.
        cases = [
            ("type a number", line({**key_line, "type": 1, "request_id": "h"}), None),
            ("type null", line({**key_line, "type": None, "request_id": "h"}), None),
            ("type true", line({**key_line, "type": True, "request_id": "h"}), None),
            ("type an array", line({**key_line, "type": ["quellora:browser_key"],
                                    "request_id": "h"}), None),
            ("type an object", line({**key_line, "type": {}, "request_id": "h"}), None),
            ("request id a number", line({**key_line, "request_id": 7}), None),
            ("client id a number", line({**key_line, "browser_id": 1, "request_id": "h"}),
             "quellora:browser_key:h:error"),
            ("key an array", line({**key_line, "key": ["k"], "request_id": "h"}),
             "quellora:browser_key:h:error"),
            ("key an object", line({**key_line, "key": {"k": 1}, "request_id": "h"}),
             "quellora:browser_key:h:error"),
            ("not UTF-8", b'{"type":"quellora:browser_key","request_id":"caf\xe9"}', None),
            ("not JSON", b"{\"type\":", None),
            ("a JSON array", line([key_line]), None),
        ]
        good = line({**key_line, "request_id": "good"})
        environment = {k: v for k, v in os.environ.items() if not k.startswith("RELAY_")}
        environment["RELAY_SERVER_URL"] = self.service.origin
        for name, hostile, answer in cases:
            with self.subTest(name):
                done = subprocess.run([standin(), "relay"], input=hostile + b"\n" + good + b"\n",
                                      env=environment, capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
                answers = [l for l in done.stdout.decode().splitlines()
                           if l.startswith("quellora:browser_key:")]
                expected = ([answer] if answer else []) + ["quellora:browser_key:good:ok"]
                self.assertEqual(answers, expected)


if __name__ == "__main__":
    unittest.main()
