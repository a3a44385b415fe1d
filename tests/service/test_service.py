"""A loopback stand-in for the Quellora service, for tests (Python standard library only).

It answers the service side of everything the host, the Relay stand-in and the page talk to:

  GET  /api/instance                          capabilities (see `instance` below)
  POST /api/pairings/start                    {pairing_id, protocol, initiator_share} -> {expires_at}
  GET  /api/pairings/{id}                     the pairing record
  POST /api/pairings/{id}/complete            {desktop_confirm, relay_token_hash, name}
                                              -> {device_id, browser_id}
  POST /api/desktop-login/start               {relay_token_hash, name}
                                              -> {request_id, poll_secret, expires_at}
  GET  /api/desktop-login/{id}                header X-Relay-Desktop-Login-Secret -> {status, ...}
  POST /api/desktop-login/{id}/cancel         header X-Relay-Desktop-Login-Secret

and the Relay stand-in's one-shot actions (paths documented in relay/README.md). Those that act
for a device carry "Authorization: Bearer <device token>"; a revoked or unknown token gets 401:

  POST /api/relay/revoke                      revokes the bearer token
  POST /api/relay/pairings/start              {pairing_id, protocol, initiator_share} -> {expires_at}
  POST /api/relay/pairings/{id}/cancel
  POST /api/relay/pairings/{id}/complete      {browser_id, desktop_confirm} (no token)
  GET  /api/relay/browsers                    -> {browsers: [...]}
  POST /api/relay/browsers/{id}/revoke
  POST /api/desktop/feedback                  the report as the body -> {ok}

Every answer carries CORS headers for the calling page's origin; OPTIONS answers preflights.
Errors use the service's shape {"error": {"code": text}}.

Test control, under /_test/ (JSON bodies, all answer JSON):

  POST /_test/behaviour   {path | path_pattern, status?, delay_ms?, redirect_to?, body?,
                           body_bytes?, handle?, patch?}
                          how to answer requests to `path` (or to every path that fully
                          matches the regular expression `path_pattern`) from now on: `status`
                          with `body` (raw text), or a JSON body of exactly `body_bytes` bytes,
                          after `delay_ms`; `redirect_to` answers 302 with that Location. With
                          `handle` the request is first served as usual and only its answer is
                          replaced (an answer lost on the way); `patch` is then merged into the
                          pairing record that the request named or created. A behaviour with
                          none of these members removes the one for that path.
  POST /_test/instance    the object (or any JSON value) /api/instance answers
  POST /_test/desktop-login/{id}/approve   {device_id?, account_email} approves a sign-in
  POST /_test/pairings/{id}/respond        {responder_share, responder_confirm, browser_id?}
                                           plays the client side of a pairing
  POST /_test/pairings/{id}                fields merged into the pairing record
  POST /_test/devices     {token, device_id?} registers a device token as valid
  GET  /_test/state       {requests, devices, revoked, desktop_logins, pairings, browsers}
  POST /_test/reset       forgets behaviours, records and state

Use it in process (`with TestService() as service: service.origin ...`) or as a program:
`python3 test_service.py` prints one JSON line {"origin": ...} and serves until its standard
input closes or it is terminated.
"""

import hashlib
import json
import re
import secrets
import sys
import threading
import time
from urllib.parse import unquote
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_INSTANCE = {"schema_version": 1, "auth_mode": "email", "setup_required": False}
PROTOCOL = "SPAKE2-P256-SHA256-HKDF-HMAC"


def token_hash(token):
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


def _expiry(seconds=600):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + seconds))


class ServiceState:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.instance = dict(DEFAULT_INSTANCE)
        self.behaviours = {}
        self.requests = []
        self.devices = {}  # token hash -> device id
        self.revoked = []  # token hashes
        self.desktop_logins = {}
        self.pairings = {}
        self.browsers = {}  # device id -> list of authorizations
        self.feedback = []

    def snapshot(self):
        return {
            "requests": self.requests,
            "devices": self.devices,
            "revoked": self.revoked,
            "desktop_logins": self.desktop_logins,
            "pairings": self.pairings,
            "browsers": self.browsers,
            "feedback": self.feedback,
        }


def _new_device_id():
    return "dev_" + secrets.token_hex(16)


def _new_browser_id():
    return "web_" + secrets.token_hex(16)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuelloraTestService/1"

    def log_message(self, *args):
        pass

    # --- plumbing ---

    @property
    def state(self):
        return self.server.state

    def _cors(self):
        origin = self.headers.get("Origin")
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Vary", "Origin")
            self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
            self.send_header("Access-Control-Allow-Headers",
                             "Content-Type, Authorization, X-Relay-Desktop-Login-Secret")

    def _send(self, status, body=b"", content_type="application/json", extra=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self._cors()
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def _json(self, status, value):
        self._send(status, json.dumps(value))

    def _error(self, status, code):
        self._json(status, {"error": {"code": code}})

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if not raw:
            return {}
        try:
            return json.loads(raw)
        except ValueError:
            return None

    def _bearer(self):
        value = self.headers.get("Authorization") or ""
        return value[len("Bearer "):] if value.startswith("Bearer ") else ""

    def _device_of_bearer(self):
        """The device id of a valid bearer token, else None."""
        digest = token_hash(self._bearer())
        if digest in self.state.revoked:
            return None
        return self.state.devices.get(digest)

    def _record(self, body):
        entry = {"method": self.command, "path": self.path, "body": body}
        for header in ("Authorization", "X-Relay-Desktop-Login-Secret", "Origin", "Accept"):
            if self.headers.get(header) is not None:
                entry[header.lower()] = self.headers.get(header)
        self.state.requests.append(entry)

    def _behaviour_for(self, path):
        with self.state.lock:
            behaviour = self.state.behaviours.get(path)
            if behaviour is None:
                for key, value in self.state.behaviours.items():
                    if key.startswith("re:") and re.fullmatch(key[3:], path):
                        behaviour = value
                        break
            return dict(behaviour or {})

    def _apply_behaviour(self, body):
        """Plays a configured behaviour for this path; True when it answered."""
        path = self.path.split("?", 1)[0]
        behaviour = self._behaviour_for(path)
        if not behaviour:
            return False
        delay = behaviour.get("delay_ms")
        if delay:
            time.sleep(delay / 1000.0)
        if behaviour.get("handle"):
            self._serve_silently(path, body, behaviour.get("patch"))
        if behaviour.get("redirect_to"):
            self._send(302, b"", extra=[("Location", behaviour["redirect_to"])])
            return True
        if "body_bytes" in behaviour:
            size = int(behaviour["body_bytes"])
            prefix = json.dumps(self.state.instance)[:-1] + ',"pad":"'
            filler = size - len(prefix) - 2
            body = (prefix + "x" * max(filler, 0) + '"}').encode()
            self._send(behaviour.get("status", 200), body)
            return True
        if "status" in behaviour or "body" in behaviour:
            self._send(behaviour.get("status", 200), behaviour.get("body", ""))
            return True
        return False  # a delay alone: answer normally afterwards

    # --- dispatch ---

    def do_OPTIONS(self):
        self._send(204)

    def do_GET(self):
        self._dispatch(None)

    def do_POST(self):
        body = self._body()
        if body is None:
            self._record(None)
            self._error(400, "invalid_json")
            return
        self._dispatch(body)

    def _dispatch(self, body):
        path = self.path.split("?", 1)[0]
        if path.startswith("/_test/"):
            with self.state.lock:
                self._control(path, body)
            return
        with self.state.lock:
            self._record(body)
        if self._apply_behaviour(body):
            return
        with self.state.lock:
            if self._route(path, body):
                return
        self._error(404, "not_found")

    def _route(self, path, body):
        for method, pattern, handler in ROUTES:
            if method != self.command:
                continue
            match = re.fullmatch(pattern, path)
            if match:
                handler(self, body, *(unquote(g) for g in match.groups()))
                return True
        return False

    def _serve_silently(self, path, body, patch):
        """Serves the request as usual but throws its answer away."""
        sent = []
        real_send = self._send
        self._send = lambda status, *rest, **named: sent.append(status)
        try:
            with self.state.lock:
                self._route(path, body)
                if patch:
                    pairing_id = (body or {}).get("pairing_id") or unquote(path.rstrip("/").split("/")[-1])
                    if pairing_id in self.state.pairings:
                        self.state.pairings[pairing_id].update(patch)
        finally:
            self._send = real_send

    # --- service endpoints ---

    def instance(self, _body):
        self._json(200, self.state.instance)

    def pairing_start(self, body):
        pairing_id = body.get("pairing_id")
        if not isinstance(pairing_id, str) or body.get("protocol") != PROTOCOL:
            self._error(400, "invalid_request")
            return
        if pairing_id in self.state.pairings:
            self._error(409, "pairing_exists")
            return
        expires = _expiry()
        self.state.pairings[pairing_id] = {
            "status": "waiting", "protocol": PROTOCOL, "mode": "initial",
            "initiator_share": body.get("initiator_share"), "expires_at": expires}
        self._json(200, {"expires_at": expires})

    def pairing_read(self, _body, pairing_id):
        record = self.state.pairings.get(pairing_id)
        if record is None:
            self._error(404, "pairing_not_found")
        else:
            self._json(200, record)

    def pairing_complete(self, body, pairing_id):
        record = self.state.pairings.get(pairing_id)
        if record is None:
            self._error(404, "pairing_not_found")
            return
        if record["status"] == "paired":
            self._error(409, "pairing_already_used")
            return
        if record["status"] != "responded" or not body.get("relay_token_hash"):
            self._error(400, "invalid_request")
            return
        device_id = _new_device_id()
        browser_id = record.get("browser_id") or _new_browser_id()
        record.update(status="paired", browser_id=browser_id, device_id=device_id,
                      desktop_confirm=body.get("desktop_confirm"), name=body.get("name"))
        self.state.devices[body["relay_token_hash"]] = device_id
        self.state.browsers.setdefault(device_id, []).append(_authorization(browser_id))
        self._json(200, {"device_id": device_id, "browser_id": browser_id})

    def desktop_login_start(self, body):
        if not body.get("relay_token_hash"):
            self._error(400, "invalid_request")
            return
        request_id = "dlogin_" + secrets.token_urlsafe(32)
        poll_secret = secrets.token_urlsafe(32)
        self.state.desktop_logins[request_id] = {
            "status": "pending", "poll_secret": poll_secret, "name": body.get("name"),
            "relay_token_hash": body["relay_token_hash"], "expires_at": _expiry()}
        self._json(200, {"request_id": request_id, "poll_secret": poll_secret,
                         "expires_at": self.state.desktop_logins[request_id]["expires_at"]})

    def _desktop_login(self, request_id):
        record = self.state.desktop_logins.get(request_id)
        if record is None:
            self._error(404, "not_found")
            return None
        if self.headers.get("X-Relay-Desktop-Login-Secret") != record["poll_secret"]:
            self._error(403, "forbidden")
            return None
        return record

    def desktop_login_poll(self, _body, request_id):
        record = self._desktop_login(request_id)
        if record is None:
            return
        answer = {"status": record["status"]}
        if record["status"] == "approved":
            answer.update(device_id=record["device_id"], account_email=record["account_email"])
        self._json(200, answer)

    def desktop_login_cancel(self, _body, request_id):
        record = self._desktop_login(request_id)
        if record is not None:
            record["status"] = "cancelled"
            self._json(200, {})

    # --- the Relay stand-in's actions ---

    def relay_revoke(self, _body):
        token = self._bearer()
        if self._device_of_bearer() is None:
            self._error(401, "unauthorized")
            return
        self.state.revoked.append(token_hash(token))
        self._json(200, {})

    def relay_pairing_start(self, body):
        if self._device_of_bearer() is None:
            self._error(401, "unauthorized")
            return
        pairing_id = body.get("pairing_id")
        if not isinstance(pairing_id, str) or pairing_id in self.state.pairings:
            self._error(409, "pairing_exists")
            return
        expires = _expiry()
        self.state.pairings[pairing_id] = {
            "status": "waiting", "protocol": body.get("protocol"), "mode": "browser",
            "initiator_share": body.get("initiator_share"), "expires_at": expires,
            "device_id": self._device_of_bearer()}
        self._json(200, {"expires_at": expires})

    def relay_pairing_cancel(self, _body, pairing_id):
        if self._device_of_bearer() is None:
            self._error(401, "unauthorized")
            return
        record = self.state.pairings.get(pairing_id)
        if record is None:
            self._error(404, "pairing_not_found")
            return
        record["status"] = "cancelled"
        self._json(200, {})

    def relay_pairing_complete(self, body, pairing_id):
        record = self.state.pairings.get(pairing_id)
        if record is None or record["status"] != "responded":
            self._error(404, "pairing_not_found")
            return
        browser_id = body.get("browser_id")
        record.update(status="paired", desktop_confirm=body.get("desktop_confirm"))
        device_id = record.get("device_id")
        if device_id:
            self.state.browsers.setdefault(device_id, []).append(_authorization(browser_id))
        self._json(200, {})

    def relay_browsers(self, _body):
        device_id = self._device_of_bearer()
        if device_id is None:
            self._error(401, "unauthorized")
            return
        self._json(200, {"browsers": self.state.browsers.get(device_id, [])})

    def relay_browser_revoke(self, _body, browser_id):
        device_id = self._device_of_bearer()
        if device_id is None:
            self._error(401, "unauthorized")
            return
        entries = self.state.browsers.get(device_id, [])
        self.state.browsers[device_id] = [b for b in entries if b["id"] != browser_id]
        self._json(200, {})

    def relay_feedback(self, body):
        self.state.feedback.append(body)
        if self._device_of_bearer() is None:
            self._error(401, "unauthorized")
        else:
            self._json(200, {"ok": True})

    # --- test control ---

    def _control(self, path, body):
        state = self.state
        if path == "/_test/state" and self.command == "GET":
            self._json(200, state.snapshot())
        elif path == "/_test/reset":
            state.reset()
            self._json(200, {})
        elif path == "/_test/behaviour":
            key = body["path"] if "path" in body else "re:" + body["path_pattern"]
            rule = {k: v for k, v in body.items() if k not in ("path", "path_pattern")}
            if rule:
                state.behaviours[key] = rule
            else:
                state.behaviours.pop(key, None)
            self._json(200, {})
        elif path == "/_test/instance":
            state.instance = body
            self._json(200, {})
        elif path == "/_test/devices":
            device_id = body.get("device_id") or _new_device_id()
            state.devices[token_hash(body["token"])] = device_id
            self._json(200, {"device_id": device_id})
        elif m := re.fullmatch(r"/_test/desktop-login/([^/]+)/approve", path):
            record = state.desktop_logins.get(m.group(1))
            if record is None:
                self._error(404, "not_found")
                return
            device_id = body.get("device_id") or _new_device_id()
            record.update(status="approved", device_id=device_id,
                          account_email=body.get("account_email", "user@example.com"))
            state.devices[record["relay_token_hash"]] = device_id
            self._json(200, {"device_id": device_id})
        elif m := re.fullmatch(r"/_test/pairings/([^/]+)", path):
            record = state.pairings.get(m.group(1))
            if record is None:
                self._error(404, "not_found")
                return
            record.update(body)
            self._json(200, record)
        elif m := re.fullmatch(r"/_test/pairings/([^/]+)/respond", path):
            record = state.pairings.get(m.group(1))
            if record is None:
                self._error(404, "not_found")
                return
            record.update(status="responded", responder_share=body.get("responder_share"),
                          responder_confirm=body.get("responder_confirm"),
                          browser_id=body.get("browser_id") or _new_browser_id())
            self._json(200, {"browser_id": record["browser_id"]})
        else:
            self._error(404, "not_found")


def _authorization(browser_id):
    return {"id": browser_id, "name": "Test browser", "client_version": None,
            "key_id": "key_" + secrets.token_hex(8), "created_at": _expiry(0),
            "last_seen_at": None}


ROUTES = [
    ("GET", r"/api/instance", Handler.instance),
    ("POST", r"/api/pairings/start", Handler.pairing_start),
    ("GET", r"/api/pairings/([^/]+)", Handler.pairing_read),
    ("POST", r"/api/pairings/([^/]+)/complete", Handler.pairing_complete),
    ("POST", r"/api/desktop-login/start", Handler.desktop_login_start),
    ("GET", r"/api/desktop-login/([^/]+)", Handler.desktop_login_poll),
    ("POST", r"/api/desktop-login/([^/]+)/cancel", Handler.desktop_login_cancel),
    ("POST", r"/api/relay/revoke", Handler.relay_revoke),
    ("POST", r"/api/relay/pairings/start", Handler.relay_pairing_start),
    ("POST", r"/api/relay/pairings/([^/]+)/cancel", Handler.relay_pairing_cancel),
    ("POST", r"/api/relay/pairings/([^/]+)/complete", Handler.relay_pairing_complete),
    ("GET", r"/api/relay/browsers", Handler.relay_browsers),
    ("POST", r"/api/relay/browsers/([^/]+)/revoke", Handler.relay_browser_revoke),
    ("POST", r"/api/desktop/feedback", Handler.relay_feedback),
]


class TestService:
    """The service on a free loopback port, in a background thread."""

    def __init__(self, host="127.0.0.1"):
        self.server = ThreadingHTTPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.server.state = ServiceState()
        port = self.server.server_address[1]
        self.origin = "http://%s:%d" % (host, port)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def state(self):
        return self.server.state

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    service = TestService().start()
    print(json.dumps({"origin": service.origin}), flush=True)
    try:
        sys.stdin.read()  # serve until the parent closes our standard input
    except KeyboardInterrupt:
        pass
    service.stop()


if __name__ == "__main__":
    main()
