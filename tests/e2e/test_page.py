"""The real page in the real host, driven through WebKitWebDriver: the page's policy, the
window's grants and the command bridge."""

import http.server
import os
import signal
import socket
import subprocess
import threading
import unittest

from harness import (Desktop, WebDriver, WebDriverError, child_pids, free_port, host_binary,
                     pid_alive, process_name, wait_for)
from page_inspector import PageInspector

# Every command the host offers the window.
HOST_COMMANDS = [
    "get_bootstrap", "save_settings", "validate_config", "set_ui_language",
    "set_update_available", "set_launch_at_login", "get_keep_awake_status",
    "set_prevent_automatic_lock", "show_main_window", "open_public_page", "open_relay_web",
    "open_pairing_page", "open_desktop_login_page", "open_file_access_settings", "start_relay",
    "stop_relay", "get_relay_snapshot", "get_exit_diagnostic_report", "feedback_request",
    "clear_secret", "logout", "probe_instance", "switch_instance", "complete_pairing",
    "complete_desktop_login", "abandon_desktop_login", "start_browser_pairing",
    "cancel_browser_pairing", "complete_browser_pairing", "list_browser_authorizations",
    "revoke_browser_authorization", "get_agent_availability", "install_agent",
    "open_agent_login", "select_workspace", "request_workspace_access", "retry_file_access",
]

FETCH_SCRIPT = """
const [url, done] = arguments;
const violations = [];
const listener = e => violations.push(e.blockedURI);
document.addEventListener('securitypolicyviolation', listener);
fetch(url, {mode: 'no-cors', cache: 'no-store'})
  .then(() => 'loaded', e => 'failed')
  .then(result => {
    // The violation event is queued; give it a moment to arrive (a hidden window gets no
    // animation frames, so plain timers are used).
    let waits = 0;
    const settle = () => {
      if (violations.length > 0 || waits++ > 25) {
        document.removeEventListener('securitypolicyviolation', listener);
        done({result, violations});
      } else setTimeout(settle, 20);
    };
    settle();
  });
"""


class LoopbackServer:
    """Answers every GET on a loopback address with an empty page and records the paths."""

    def __init__(self, host="127.0.0.1"):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET

        self.server = Server((host, 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class PageTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop().__enter__()
        try:
            cls.driver = WebDriver(cls.desk).__enter__()
        except BaseException:
            cls.desk.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.__exit__(None, None, None)
        cls.desk.__exit__(None, None, None)

    def test_the_page_starts_on_the_sign_in_view_without_policy_violations(self):
        wd = self.driver
        self.assertEqual(wd.execute("return location.href"), "quellora-app://localhost/index.html")
        # A fresh HOME has no credentials: the start-up ends on the sign-in view.
        wd.wait_script("return !document.getElementById('login-view').classList.contains('is-hidden')",
                       what="the sign-in view")
        shown = wd.execute("return ['loading-view', 'login-view', 'home-view']"
                           ".filter(id => !document.getElementById(id).classList.contains('is-hidden'))")
        self.assertEqual(shown, ["login-view"])
        self.assertEqual(wd.execute("return document.getElementById('app-version').textContent"),
                         "v0.3.34")
        self.assertTrue(wd.execute("return document.getElementById('login-button').textContent.trim()"))
        self.assertEqual(wd.execute("return getComputedStyle(document.body).fontSize"), "14px",
                         "the style sheet is applied")
        # Rendering again (the settings dialog re-applies every text) reports no violation, and
        # neither does anything the browser buffered since the load, where it keeps such reports.
        result = wd.execute_async("""
            const done = arguments[0];
            const violations = [];
            document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
            let buffered = [];
            if (window.ReportingObserver) {
                const observer = new ReportingObserver(() => {}, {types: ['csp-violation'], buffered: true});
                observer.observe();
                buffered = observer.takeRecords().map(r => r.body && r.body.effectiveDirective);
                observer.disconnect();
            }
            document.getElementById('open-settings').click();
            const dialog = document.getElementById('settings-dialog');
            // Once the dialog shows (the wait is the driver's), a moment more for late reports.
            const shown = () => dialog.open
                ? setTimeout(() => { dialog.close(); done({open: true, violations, buffered}); }, 300)
                : setTimeout(shown, 20);
            shown();
        """)
        self.assertTrue(result["open"])
        self.assertEqual(result["violations"], [])
        self.assertEqual(result["buffered"], [])

    def test_the_web_process_paints_on_the_cpu(self):
        # It inherits the choice from the host's environment when it is spawned.
        tree, web = [self.driver.host_pid()], []
        while tree:
            pid = tree.pop()
            tree += child_pids(pid)
            if process_name(pid).startswith("WebKitWebProces"):
                web.append(pid)
        self.assertTrue(web, "the host's web process")
        with open("/proc/%d/environ" % web[0], "rb") as f:
            environment = f.read().split(b"\0")
        self.assertIn(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", environment)

    def test_the_bootstrap_reports_the_version_of_the_build(self):
        answer = self.driver.call_host("get_bootstrap")
        self.assertIn("ok", answer, answer)
        self.assertEqual(answer["ok"]["version"], "0.3.34")
        self.assertEqual(answer["ok"]["platform"]["os"], "linux")

    def test_the_page_is_440_by_620_and_cannot_be_made_smaller_than_380_by_480(self):
        wd = self.driver
        self.assertEqual(wd.execute("return [innerWidth, innerHeight]"), [440, 620])
        wd.set_window_rect(width=100, height=100)
        try:
            w, h = wd.execute("return [innerWidth, innerHeight]")
            self.assertGreaterEqual(w, 380)
            self.assertGreaterEqual(h, 480)
            # And it does shrink down to that minimum, not to some larger one.
            wd.wait_script("return innerWidth === 380 && innerHeight === 480",
                           what="the page at its 380x480 minimum")
        finally:
            wd.set_window_rect(width=440, height=620)

    def test_an_inline_script_does_not_run_under_the_served_policy(self):
        result = self.driver.execute_async("""
            const done = arguments[0];
            const violations = [];
            document.addEventListener('securitypolicyviolation',
                                      e => violations.push([e.violatedDirective, e.originalPolicy]));
            window.__inlineRan = false;
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(s);
            const ranAtOnce = window.__inlineRan;
            let waits = 0;
            const settle = () => (violations.length || waits++ > 50)
                ? done({ran: ranAtOnce || window.__inlineRan, violations})
                : setTimeout(settle, 20);
            settle();
        """)
        self.assertFalse(result["ran"])
        self.assertTrue(result["violations"], "the refusal is reported by the policy")
        directive, policy = result["violations"][0]
        self.assertTrue(directive.startswith("script-src"), directive)
        # The policy in force is the served one, with one hash per script file on index.html.
        self.assertIn("default-src 'self'", policy)
        self.assertIn("connect-src ipc: http://ipc.localhost https: http://127.0.0.1:* "
                      "http://localhost:*", policy)
        self.assertRegex(policy, r"script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$")

    def test_plain_http_reaches_loopback_names_only(self):
        wd = self.driver
        with LoopbackServer() as server:
            port = server.port
            allowed = wd.execute_async(FETCH_SCRIPT, "http://127.0.0.1:%d/allowed" % port)
            self.assertEqual(allowed["violations"], [])
            self.assertEqual(allowed["result"], "loaded")
            self.assertIn("/allowed", server.paths)

            named = wd.execute_async(FETCH_SCRIPT, "http://localhost:%d/named" % port)
            self.assertEqual(named["violations"], [], "localhost is allowed by the policy")

            # Other plain-HTTP origins are refused before any connection is made. These
            # addresses all stay on this machine, so a broken policy shows up as a hit.
            for url in ("http://0.0.0.0:%d/refused" % port,
                        "http://127.0.0.2:%d/refused" % port,
                        "http://[::1]:%d/refused" % port):
                refused = wd.execute_async(FETCH_SCRIPT, url)
                self.assertEqual(refused["result"], "failed", url)
                self.assertTrue(refused["violations"], url)
            self.assertNotIn("/refused", server.paths)

        # The policy cannot name the IPv6 loopback address: WebKit does not match a bracketed
        # host source, so a server that really listens on ::1 stays unreachable.
        with LoopbackServer("::1") as server:
            refused = wd.execute_async(FETCH_SCRIPT, "http://[::1]:%d/v6" % server.port)
            self.assertEqual(refused["result"], "failed")
            self.assertTrue(refused["violations"])
            self.assertEqual(server.paths, [])

    def test_https_to_any_origin_passes_the_policy(self):
        # The plain server cannot speak TLS, so the fetch itself fails; what matters is that
        # the policy let it through (no violation), unlike plain HTTP to the same address.
        wd = self.driver
        with LoopbackServer() as server:
            for host in ("127.0.0.2", "localhost"):
                url = "https://%s:%d/tls" % (host, server.port)
                answer = wd.execute_async(FETCH_SCRIPT, url)
                self.assertEqual(answer["violations"], [], url)
            refused = wd.execute_async(FETCH_SCRIPT, "http://127.0.0.2:%d/plain" % server.port)
            self.assertTrue(refused["violations"])

    def test_show_main_window_brings_the_real_window_forward(self):
        pid = self.driver.host_pid()
        wid = wait_for(lambda: self.desk.main_window(pid), what="the window main")
        self.assertEqual(self.driver.call_host("show_main_window"), {"ok": None})
        wait_for(lambda: self.desk.is_viewable(wid), what="the window to be shown")

    def test_every_host_command_is_reachable(self):
        for name in HOST_COMMANDS:
            with self.subTest(command=name):
                answer = self.driver.call_host(name, {})
                self.assertNotIn("not found", answer.get("error", ""))
                self.assertNotIn("not allowed", answer.get("error", ""))

    def test_unknown_commands_and_plugin_calls_outside_the_grants_are_refused(self):
        for name in ("Logout", "logout ", "get_bootstrap2", "", "plugin:process|exit",
                     "plugin:autostart|enable", "plugin:dialog|open", "plugin:shell|open",
                     "plugin:shell|execute"):
            with self.subTest(command=name):
                answer = self.driver.call_host(name, {"code": 0})
                self.assertIn("error", answer)
                self.assertNotIn("quellora:", answer["error"])
        self.assertTrue(self.driver.execute("return document.readyState") == "complete",
                        "the host is still running after a refused exit")

    def test_an_argument_error_names_the_argument_and_carries_no_code(self):
        for name, key in (("set_ui_language", "language"), ("open_pairing_page", "pairingId"),
                          ("set_launch_at_login", "enabled")):
            with self.subTest(command=name):
                answer = self.driver.call_host(name, {})
                self.assertIn(key, answer.get("error", ""))
                self.assertNotIn("quellora:", answer["error"])

    def test_a_deeply_nested_call_gets_an_argument_error_and_the_host_stays_up(self):
        wd = self.driver
        pid = wd.host_pid()
        # Built as text: the page's own JSON.stringify could not write it.
        answer = wd.execute_async("""
            const [depth, done] = arguments;
            const message = '{"cmd":"get_bootstrap","args":{"a":' + '['.repeat(depth) +
                            ']'.repeat(depth) + '}}';
            window.webkit.messageHandlers.quellora.postMessage(message)
              .then(text => done({ok: text}), err => done({error: String(err.message)}));
        """, 300000)
        self.assertIn("error", answer)
        self.assertTrue(answer["error"].startswith("invalid args"), answer["error"])
        self.assertNotIn("quellora:", answer["error"])
        self.assertTrue(pid_alive(pid))
        self.assertEqual(self.driver.call_host("get_bootstrap")["ok"]["version"], "0.3.34")

    def test_a_call_the_host_could_read_otherwise_than_the_page_meant_is_refused(self):
        cases = (
            # Read whole, by its length: what follows the NUL is part of the call.
            ("a NUL inside", '{"cmd":"get_bootstrap","args":{}}\\u0000{"cmd":"exit"}',
             "invalid call"),
            ("a repeated member", '{"cmd":"set_ui_language","args":{"language":"fr",'
                                  '"language":"xx"}}', "invalid args"),
        )
        for name, message, refusal in cases:
            with self.subTest(name):
                answer = self.driver.execute_async("""
                    const done = arguments[0];
                    window.webkit.messageHandlers.quellora.postMessage('%s')
                      .then(text => done({ok: text}), err => done({error: String(err.message)}));
                """ % message)
                self.assertTrue(answer.get("error", "").startswith(refusal), answer)


class PageInItsNormalMode(unittest.TestCase):
    """The host as a user runs it, without --automation; its page is reached through WebKit's
    remote inspector."""

    def test_window_close_from_the_page_does_not_end_the_host(self):
        with Desktop() as desk:
            port = free_port()
            desk.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % port
            host = desk.start_host()
            desk.wait_started(host)
            with PageInspector(port) as page:
                # The view shows about:blank before the page.
                wait_for(lambda: page.evaluate("location.href + ' ' + document.readyState") ==
                         "quellora-app://localhost/index.html complete", what="the page")
                page.evaluate("window.close(); true")
                # A host call after the close: answered only while the host still runs, and
                # its answer comes after the close request reached the host.
                page.evaluate("""window.__afterClose = null;
                    window.webkit.messageHandlers.quellora.postMessage(
                        JSON.stringify({cmd: 'get_bootstrap', args: {}}))
                      .then(text => { window.__afterClose = JSON.parse(text).version; },
                            err => { window.__afterClose = 'error: ' + err.message; });
                    true""")
                answer = wait_for(lambda: page.evaluate("window.__afterClose"),
                                  what="the host's answer after window.close()")
                self.assertEqual(answer, "0.3.34")
            self.assertIsNone(host.poll(), "the host ended: %s" % desk.read_log("host.log"))
            wid = desk.main_window(host.pid)
            self.assertTrue(wid, "the window still exists")


class AutomationOnlyInTestMode(unittest.TestCase):
    def test_outside_test_mode_the_host_refuses_to_be_driven(self):
        with Desktop() as desk:
            del desk.env["TAMBRIX_TEST_MODE"]
            wd = WebDriver(desk)
            hosts = []
            try:
                wd.wait_ready()
                caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
                    "binary": host_binary(), "args": ["--automation"]}}}}
                with self.assertRaises((OSError, WebDriverError)):
                    # A host that does not allow automation never answers the session.
                    wd._request("POST", "/session", caps, timeout=15)
                hosts = [p for p in child_pids(wd.driver.pid) if process_name(p) == "quellora"]
            finally:
                for pid in hosts:
                    os.kill(pid, signal.SIGKILL)
                wd.__exit__(None, None, None)


class RestartTests(unittest.TestCase):
    def test_restart_is_accepted_and_the_new_process_becomes_the_running_host(self):
        with Desktop() as desk:
            with WebDriver(desk) as wd:
                old_pid = wd.host_pid()
                wd.wait_script("return document.readyState === 'complete'", what="the page")
                # The restart need not answer the page: the process may end first.
                try:
                    wd.execute("window.webkit.messageHandlers.quellora.postMessage("
                               "JSON.stringify({cmd: 'plugin:process|restart', args: {}}));")
                except WebDriverError:
                    pass
                wait_for(lambda: not pid_alive(old_pid), what="the old host to end")

                def new_host():
                    for wid in desk.xdotool("search", "--name", "^Quellora$").split():
                        pid = desk.xdotool("getwindowpid", wid)
                        if pid.isdigit() and int(pid) != old_pid and pid_alive(int(pid)):
                            return int(pid)
                    return None

                new_pid = wait_for(new_host, what="the restarted host's window")
                try:
                    # The new process holds the instance: a later launch hands over to it.
                    launch = subprocess.Popen([host_binary()], env=desk.env, cwd=desk.home,
                                              stdin=subprocess.DEVNULL,
                                              stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
                    try:
                        self.assertEqual(launch.wait(timeout=30), 0)
                    finally:
                        if launch.poll() is None:
                            launch.kill()
                            launch.wait()
                    self.assertTrue(pid_alive(new_pid))
                finally:
                    os.kill(new_pid, signal.SIGTERM)
                    wait_for(lambda: not pid_alive(new_pid), what="the restarted host to end")


if __name__ == "__main__":
    unittest.main()
