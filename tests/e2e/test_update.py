"""Self-update of a real installed tree.

The build is installed into a temporary prefix with `cmake --install`; a loopback HTTP server
plays the update service, and packages are signed with Debian's `minisign` under a key made
here. The installed host runs in test mode, where TAMBRIX_UPDATE_ORIGIN and
TAMBRIX_UPDATE_PUBKEY point it at that server and key, and the test makes the page's own
updater calls over the real bridge. A failed check, a failed download and a bad signature
must each leave the installed files byte-identical; a good package installs, and after the
page's `restart` the new process reports the new version.
"""

import base64
import http.server
import json
import os
import platform
import shutil
import subprocess
import tarfile
import tempfile
import threading
import unittest

from harness import Desktop, WebDriver, build_dir, wait_for, WAIT

NEXT_VERSION = os.environ.get("QUELLORA_NEXT_VERSION", "0.3.35")
VERSION = os.environ.get("QUELLORA_VERSION", "0.3.34")
TARGET = "linux-" + {"x86_64": "x86_64", "aarch64": "aarch64"}.get(platform.machine(),
                                                                  platform.machine())


class UpdateService:
    """A loopback server whose answers the test sets path by path: bytes, or a status."""

    def __init__(self):
        self.routes = {}
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                answer = service.routes.get(self.path, 404)
                if isinstance(answer, int):
                    self.send_response(answer)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                try:
                    self.wfile.write(answer)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the host stopped reading an answer over its bound

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def tree_image(root):
    """Every path under `root` with its mode and bytes (or link target)."""
    image = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if os.path.islink(path):
                value = (st.st_mode, "->" + os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    value = (st.st_mode, f.read())
            else:
                value = (st.st_mode, None)
            image[os.path.relpath(path, root)] = value
    return image


def pids_running_from(folder):
    """Processes whose executable lies under `folder`, which only this test's hosts do."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            continue
        if exe.startswith(folder + os.sep):
            found.append(int(entry))
    return found


class SelfUpdate(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quellora-update-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.prefix = os.path.join(self.work, "prefix")
        subprocess.run(["cmake", "--install", build_dir(), "--prefix", self.prefix],
                       check=True, capture_output=True, timeout=120)
        self.program = os.path.join(self.prefix, "lib", "quellora")
        if not os.path.isdir(self.program):  # a multiarch library folder
            self.program = next(os.path.join(folder, "quellora") for folder, dirs, _ in
                                os.walk(os.path.join(self.prefix, "lib")) if "quellora" in dirs)
        self.addCleanup(self.end_hosts)
        self.key = self.make_key("release")
        self.other_key = self.make_key("other")
        self.package = self.make_package()

    def end_hosts(self):
        # The restarted host is nobody's child here; it is found by where it runs from.
        for pid in pids_running_from(self.prefix):
            try:
                os.kill(pid, 9)
            except OSError:
                pass

    def make_key(self, name):
        pub = os.path.join(self.work, name + ".pub")
        sec = os.path.join(self.work, name + ".key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       capture_output=True, timeout=WAIT)
        with open(pub, "rb") as f:
            return {"secret": sec, "public": base64.b64encode(f.read()).decode()}

    def make_package(self):
        """The installed program folder with the next version's host and marker, as tar.gz."""
        staging = os.path.join(self.work, "package-tree")
        shutil.copytree(self.program, staging, symlinks=True)
        shutil.copy2(os.environ["QUELLORA_NEXT_HOST"], os.path.join(staging, "quellora"))
        with open(os.path.join(staging, "quellora-install.json"), "w") as f:
            json.dump({"version": NEXT_VERSION, "target": TARGET}, f)
        path = os.path.join(self.work, "quellora-%s-%s.tar.gz" % (NEXT_VERSION, TARGET))
        with tarfile.open(path, "w:gz", compresslevel=1) as tar:
            tar.add(staging, arcname=".")
        return path

    def sign(self, key, comment):
        sig = self.package + ".minisig"
        if os.path.exists(sig):
            os.remove(sig)
        subprocess.run(["minisign", "-S", "-s", key["secret"], "-m", self.package, "-x", sig,
                        "-t", comment], check=True, capture_output=True, timeout=WAIT)
        with open(sig) as f:
            return f.read()

    def manifest(self, signature, target=TARGET):
        return json.dumps({
            "version": NEXT_VERSION,
            "notes": "What changed",
            "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {target: {"url": "/package.tar.gz", "signature": signature}},
        }).encode()

    def test_only_a_good_package_replaces_the_installed_tree(self):
        service = UpdateService()
        self.addCleanup(service.close)
        comment = "version:%s target:%s" % (NEXT_VERSION, TARGET)
        good_signature = self.sign(self.key, comment)
        other_signature = self.sign(self.other_key, comment)
        aarch = "linux-aarch64" if TARGET != "linux-aarch64" else "linux-x86_64"
        foreign_signature = self.sign(self.key, "version:%s target:%s" % (NEXT_VERSION, aarch))
        with open(self.package, "rb") as f:
            package = f.read()
        before = tree_image(self.program)

        def manifest_with(signature):
            text = json.loads(self.manifest(signature))
            text["platforms"][TARGET]["url"] = service.origin + "/package.tar.gz"
            return json.dumps(text).encode()

        with Desktop() as desk:
            desk.env["TAMBRIX_UPDATE_ORIGIN"] = service.origin
            desk.env["TAMBRIX_UPDATE_PUBKEY"] = self.key["public"]
            with WebDriver(desk, binary=os.path.join(self.program, "quellora")) as wd:
                wd.wait_script("return !!document.getElementById('home-view') || "
                               "!!document.getElementById('login-view');", "the page")

                def check():
                    return wd.call_host("plugin:updater|check",
                                        {"target": TARGET, "timeout": 15000})

                def install(record):
                    return wd.call_host("plugin:updater|download_and_install",
                                        {"rid": record["ok"]["rid"]})

                # A check that fails.
                service.routes["/updates/latest.json"] = 500
                self.assertIn("quellora:update_failed", check().get("error", ""))
                self.assertEqual(tree_image(self.program), before)

                # A manifest larger than the bound.
                service.routes["/updates/latest.json"] = b" " * ((1 << 20) + 1)
                self.assertIn("quellora:update_failed", check().get("error", ""))

                # A check for another machine's target is refused before anything is asked.
                answer = wd.call_host("plugin:updater|check", {"target": aarch, "timeout": 15000})
                self.assertIn("quellora:update_failed", answer.get("error", ""))

                # A manifest without this target's entry offers nothing.
                service.routes["/updates/latest.json"] = self.manifest(good_signature, aarch)
                self.assertEqual(check(), {"ok": None})

                # A download that fails.
                service.routes["/updates/latest.json"] = manifest_with(good_signature)
                record = check()
                self.assertEqual(record["ok"]["version"], NEXT_VERSION, record)
                self.assertEqual(record["ok"]["currentVersion"], VERSION)
                self.assertEqual(record["ok"]["body"], "What changed")
                service.routes["/package.tar.gz"] = 404
                self.assertIn("quellora:update_failed", install(record).get("error", ""))
                self.assertEqual(tree_image(self.program), before)

                # A truncated download.
                service.routes["/package.tar.gz"] = package[: len(package) // 2]
                self.assertIn("quellora:update_failed", install(check()).get("error", ""))
                self.assertEqual(tree_image(self.program), before)

                # Signed by another key, or signed for another target.
                service.routes["/package.tar.gz"] = package
                for signature in (other_signature, foreign_signature):
                    service.routes["/updates/latest.json"] = manifest_with(signature)
                    self.assertIn("quellora:update_failed", install(check()).get("error", ""))
                    self.assertEqual(tree_image(self.program), before)

                # The good package, with its progress reported to the page.
                wd.execute("window.__updateEvents = [];"
                           "const dispatch = window.__quelloraDispatch;"
                           "window.__quelloraDispatch = (name, payload) => {"
                           "  if (name === 'updater-progress') window.__updateEvents.push(payload);"
                           "  dispatch(name, payload); };")
                service.routes["/updates/latest.json"] = manifest_with(good_signature)
                self.assertEqual(install(check()), {"ok": None})
                events = [e["event"] for e in wd.execute("return window.__updateEvents;")]
                self.assertEqual(events[0], "Started")
                self.assertEqual(events[-1], "Finished")
                with open(os.path.join(self.program, "quellora-install.json")) as f:
                    self.assertEqual(json.load(f)["version"], NEXT_VERSION)
                with open(os.path.join(self.program, "quellora"), "rb") as f, \
                        open(os.environ["QUELLORA_NEXT_HOST"], "rb") as g:
                    self.assertEqual(f.read(), g.read())
                self.assertEqual(sorted(os.listdir(os.path.dirname(self.program))),
                                 ["quellora"])

                first_host = wd.host_pid()
                lifecycle = os.path.join(desk.env["XDG_STATE_HOME"], "app.quellora.desktop",
                                         "logs", "relay-lifecycle.jsonl")
                # The page's restart ends this host; its answer never comes back.
                try:
                    wd.execute_async("window.webkit.messageHandlers.quellora.postMessage("
                                     "JSON.stringify({cmd: 'plugin:process|restart', args: {}}));"
                                     "arguments[0](1);", timeout=10)
                except Exception:
                    pass

                def started_versions():
                    try:
                        with open(lifecycle) as f:
                            records = [json.loads(line) for line in f if line.strip()]
                    except OSError:
                        return []
                    return [r.get("version") for r in records if r.get("event") == "desktop_started"]

                wait_for(lambda: NEXT_VERSION in started_versions(), timeout=60,
                         what="the restarted host's start")
                self.assertEqual(started_versions()[0], VERSION)
                wait_for(lambda: not os.path.exists("/proc/%d" % first_host) or
                         open("/proc/%d/stat" % first_host).read().split()[2] == "Z",
                         what="the old host's end")


if __name__ == "__main__":
    unittest.main()
