"""Checks that the loopback test service keeps the interface later tests rely on."""

import json
import subprocess
import sys
import os
import unittest
import urllib.error
import urllib.request

from test_service import TestService, token_hash


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


OPENER = urllib.request.build_opener(NoRedirect)


def call(origin, method, path, body=None, headers=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(origin + path, data=data, method=method,
                                     headers=dict(headers or {}, **{"Content-Type": "application/json"}))
    try:
        with OPENER.open(request, timeout=30) as answer:
            return answer.status, answer.read(), answer.headers
    except urllib.error.HTTPError as error:
        return error.code, error.read(), error.headers


class TestServiceTest(unittest.TestCase):
    def setUp(self):
        self.service = TestService().start()
        self.origin = self.service.origin

    def tearDown(self):
        self.service.stop()

    def json_call(self, method, path, body=None, headers=None, expect=200):
        status, raw, _ = call(self.origin, method, path, body, headers)
        self.assertEqual(status, expect, raw)
        return json.loads(raw) if raw else None

    def test_instance_and_switches(self):
        self.assertEqual(self.json_call("GET", "/api/instance"),
                         {"schema_version": 1, "auth_mode": "email", "setup_required": False})
        self.json_call("POST", "/_test/behaviour", {"path": "/api/instance", "body_bytes": 16385})
        status, raw, _ = call(self.origin, "GET", "/api/instance")
        self.assertEqual((status, len(raw)), (200, 16385))
        json.loads(raw)  # still valid JSON: only its size is wrong
        self.json_call("POST", "/_test/behaviour",
                       {"path": "/api/instance", "redirect_to": self.origin + "/elsewhere"})
        status, _, headers = call(self.origin, "GET", "/api/instance")
        self.assertEqual((status, headers["Location"]), (302, self.origin + "/elsewhere"))
        self.json_call("POST", "/_test/behaviour", {"path": "/api/instance", "status": 503,
                                                     "body": "down"})
        self.assertEqual(call(self.origin, "GET", "/api/instance")[0], 503)
        self.json_call("POST", "/_test/reset", {})
        self.json_call("POST", "/_test/instance", {"schema_version": 2})
        self.assertEqual(self.json_call("GET", "/api/instance"), {"schema_version": 2})

    def test_cors_for_the_page(self):
        status, _, headers = call(self.origin, "OPTIONS", "/api/desktop-login/start",
                                  headers={"Origin": "quellora-app://localhost"})
        self.assertEqual(status, 204)
        self.assertEqual(headers["Access-Control-Allow-Origin"], "quellora-app://localhost")
        self.assertIn("X-Relay-Desktop-Login-Secret", headers["Access-Control-Allow-Headers"])

    def test_desktop_sign_in_then_revoke(self):
        token = "A" * 43
        start = self.json_call("POST", "/api/desktop-login/start",
                               {"relay_token_hash": token_hash(token), "name": "Mac"})
        secret = {"X-Relay-Desktop-Login-Secret": start["poll_secret"]}
        path = "/api/desktop-login/" + start["request_id"]
        self.json_call("GET", path, headers={"X-Relay-Desktop-Login-Secret": "wrong"}, expect=403)
        self.assertEqual(self.json_call("GET", path, headers=secret)["status"], "pending")
        approved = self.json_call("POST", "/_test/desktop-login/%s/approve" % start["request_id"],
                                  {"account_email": "ada@example.com"})
        poll = self.json_call("GET", path, headers=secret)
        self.assertEqual(poll, {"status": "approved", "device_id": approved["device_id"],
                                "account_email": "ada@example.com"})
        bearer = {"Authorization": "Bearer " + token}
        self.assertEqual(self.json_call("GET", "/api/relay/browsers", headers=bearer),
                         {"browsers": []})
        self.json_call("POST", "/api/relay/revoke", {}, headers=bearer)
        self.json_call("POST", "/api/relay/revoke", {}, headers=bearer, expect=401)
        self.assertEqual(self.json_call("GET", "/_test/state")["revoked"], [token_hash(token)])

    def test_first_pairing_played_from_the_client_side(self):
        start = {"pairing_id": "p1", "protocol": "SPAKE2-P256-SHA256-HKDF-HMAC",
                 "initiator_share": "share"}
        self.assertIn("expires_at", self.json_call("POST", "/api/pairings/start", start))
        self.assertEqual(self.json_call("POST", "/api/pairings/start", start, expect=409),
                         {"error": {"code": "pairing_exists"}})
        self.json_call("POST", "/_test/pairings/p1/respond",
                       {"responder_share": "r", "responder_confirm": "c"})
        record = self.json_call("GET", "/api/pairings/p1")
        self.assertEqual((record["status"], record["responder_share"]), ("responded", "r"))
        done = self.json_call("POST", "/api/pairings/p1/complete",
                              {"desktop_confirm": "d", "relay_token_hash": token_hash("B" * 43),
                               "name": "Mac"})
        self.assertEqual(done["browser_id"], record["browser_id"])
        self.assertEqual(self.json_call("POST", "/api/pairings/p1/complete",
                                        {"relay_token_hash": "x"}, expect=409),
                         {"error": {"code": "pairing_already_used"}})

    def test_lost_answers_patterns_and_record_changes(self):
        start = {"pairing_id": "p2", "protocol": "SPAKE2-P256-SHA256-HKDF-HMAC",
                 "initiator_share": "share"}
        lost = '{"error": {"code": "pairing_exists"}}'
        self.json_call("POST", "/_test/behaviour", {"path": "/api/pairings/start", "status": 409,
                                                     "body": lost, "handle": True,
                                                     "patch": {"initiator_share": "other"}})
        self.json_call("POST", "/api/pairings/start", start, expect=409)
        self.assertEqual(self.json_call("GET", "/api/pairings/p2")["initiator_share"], "other")
        self.json_call("POST", "/_test/behaviour", {"path": "/api/pairings/start"})
        self.json_call("POST", "/api/pairings/start", dict(start, pairing_id="p3"))
        self.json_call("POST", "/_test/behaviour", {"path_pattern": r"/api/pairings/[^/]+/complete",
                                                     "redirect_to": "http://127.0.0.1:9/"})
        status, _, headers = call(self.origin, "POST", "/api/pairings/p3/complete", {})
        self.assertEqual((status, headers["Location"]), (302, "http://127.0.0.1:9/"))
        self.assertEqual(self.json_call("POST", "/_test/pairings/p3", {"status": "paired"})["status"],
                         "paired")
        self.assertEqual(self.json_call("GET", "/api/pairings/p3")["status"], "paired")

    def test_runs_as_a_program(self):
        child = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__),
                                                               "test_service.py")],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            origin = json.loads(child.stdout.readline())["origin"]
            self.assertEqual(call(origin, "GET", "/api/instance")[0], 200)
        finally:
            child.stdin.close()
            self.assertEqual(child.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
