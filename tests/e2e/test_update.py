"""Self-update of a real installed tree.

The build is installed into a temporary prefix with `cmake --install`; a loopback HTTP server
plays the update service, and packages are signed with Debian's `minisign` under a key made
here. The installed host runs in test mode, where TAMBRIX_UPDATE_ORIGIN and
TAMBRIX_UPDATE_PUBKEY point it at that server and key, and the test makes the page's own
updater calls over the real bridge. A failed check, a failed download and a bad signature
must each leave the installed files byte-identical; a good package installs, and after the
page's `restart` the new process reports the new version. User files in the program folder
stop an update; checks never pile up behind a slow service, and `close` ends a stalled
download; a host killed midway through moving the new files in is finished by its next start.
"""

import json
import os
import subprocess
import unittest

from harness import Desktop, WebDriver, wait_for
from update_package import (NEXT_VERSION, TARGET, VERSION, UpdateService,
                            installed_for, make_key, make_package,
                            manifest, sign, started_versions, tree_image)

PAGE_READY = ("return !!document.getElementById('home-view') || "
              "!!document.getElementById('login-view');")

# Starts an updater call without waiting for it; its answer lands in window.__answers[key].
START_CALL = """
    const [key, cmd, args] = arguments;
    window.__answers = window.__answers || {};
    window.webkit.messageHandlers.quellora.postMessage(JSON.stringify({cmd, args}))
      .then(text => { window.__answers[key] = {ok: JSON.parse(text)}; },
            err => { window.__answers[key] = {error: String(err && err.message || err)}; });
"""


def page_answer(wd, key):
    return wait_for(lambda: wd.execute("return (window.__answers || {})[arguments[0]] || null;",
                                       key), what="the answer to " + key)


class SelfUpdate(unittest.TestCase):
    def setUp(self):
        self.work, self.program = installed_for(self, "update")
        self.key = make_key(self.work, "release")
        self.other_key = make_key(self.work, "other")
        self.package = make_package(self.work, self.program)

    def sign(self, key, comment):
        return sign(self.package, key, comment)

    def manifest(self, signature, target=TARGET):
        return manifest(signature, target)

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
                # The page's restart ends this host; its answer never comes back.
                try:
                    wd.execute_async("window.webkit.messageHandlers.quellora.postMessage("
                                     "JSON.stringify({cmd: 'plugin:process|restart', args: {}}));"
                                     "arguments[0](1);", timeout=10)
                except Exception:
                    pass

                wait_for(lambda: NEXT_VERSION in started_versions(desk), timeout=60,
                         what="the restarted host's start")
                self.assertEqual(started_versions(desk)[0], VERSION)
                wait_for(lambda: not os.path.exists("/proc/%d" % first_host) or
                         open("/proc/%d/stat" % first_host).read().split()[2] == "Z",
                         what="the old host's end")


    def serve_good_update(self):
        """A service offering the good package; answers it, its manifest and the package."""
        service = UpdateService()
        self.addCleanup(service.close)
        signature = self.sign(self.key, "version:%s target:%s" % (NEXT_VERSION, TARGET))
        text = json.loads(self.manifest(signature))
        text["platforms"][TARGET]["url"] = service.origin + "/package.tar.gz"
        with open(self.package, "rb") as f:
            package = f.read()
        service.routes["/updates/latest.json"] = json.dumps(text).encode()
        service.routes["/package.tar.gz"] = package
        return service, json.dumps(text).encode(), package

    def point_at(self, desk, service):
        desk.env["TAMBRIX_UPDATE_ORIGIN"] = service.origin
        desk.env["TAMBRIX_UPDATE_PUBKEY"] = self.key["public"]

    def leftovers(self):
        return sorted(set(os.listdir(os.path.dirname(self.program))) - {"quellora"})

    def test_user_files_in_the_program_folder_stop_the_update(self):
        # The program unpacked into a folder of the user's, beside their own files.
        with open(os.path.join(self.program, "thesis.odt"), "w") as f:
            f.write("years of work")
        os.mkdir(os.path.join(self.program, "photos"))
        with open(os.path.join(self.program, "photos", "1.jpg"), "w") as f:
            f.write("a photo")
        before = tree_image(self.program)
        service, _, _ = self.serve_good_update()
        with Desktop() as desk:
            self.point_at(desk, service)
            with WebDriver(desk, binary=os.path.join(self.program, "quellora")) as wd:
                wd.wait_script(PAGE_READY, "the page")
                record = wd.call_host("plugin:updater|check", {"target": TARGET, "timeout": 15000})
                answer = wd.call_host("plugin:updater|download_and_install",
                                      {"rid": record["ok"]["rid"]})
                self.assertIn("quellora:update_failed", answer.get("error", ""))
                self.assertEqual(tree_image(self.program), before)
                self.assertEqual(self.leftovers(), [])

    def test_checks_and_downloads_never_pile_up_behind_a_slow_service(self):
        service, manifest_text, package = self.serve_good_update()
        before = tree_image(self.program)
        with Desktop() as desk:
            self.point_at(desk, service)
            with WebDriver(desk, binary=os.path.join(self.program, "quellora")) as wd:
                wd.wait_script(PAGE_READY, "the page")
                # The page checks once at start-up and then not for ten minutes: once its card
                # shows the update, no check runs.
                wd.wait_script("return !document.getElementById('update-card')"
                               ".classList.contains('is-hidden');", "the page's own check")
                made = service.requests.get("/updates/latest.json", 0)
                # Many checks while the manifest's answer is held: they share one request.
                held = service.hold(manifest_text)
                service.routes["/updates/latest.json"] = held
                checks = ["check%d" % i for i in range(40)]
                for key in checks:
                    wd.execute(START_CALL, key, "plugin:updater|check",
                               {"target": TARGET, "timeout": 120000})
                wait_for(lambda: service.requests.get("/updates/latest.json") == made + 1,
                         what="the first check's request")
                # The bridge answers in order: once this call is answered, every check above
                # has reached the updater.
                self.assertEqual(wd.call_host("plugin:updater|close", {"rid": 0}), {"ok": None})
                held.released.set()
                answers = [page_answer(wd, key) for key in checks]
                self.assertEqual(service.requests["/updates/latest.json"], made + 1)
                self.assertEqual(answers, [answers[0]] * len(answers))
                self.assertEqual(answers[0]["ok"]["version"], NEXT_VERSION, answers[0])

                # A download that stalls ends when the page closes its update.
                service.routes["/package.tar.gz"] = service.hold(package)
                rid = answers[0]["ok"]["rid"]
                wd.execute(START_CALL, "install", "plugin:updater|download_and_install",
                           {"rid": rid})
                wait_for(lambda: service.requests.get("/package.tar.gz") == 1,
                         what="the package request")
                self.assertEqual(wd.call_host("plugin:updater|close", {"rid": rid}), {"ok": None})
                self.assertIn("quellora:update_failed",
                              page_answer(wd, "install").get("error", ""))
                self.assertEqual(tree_image(self.program), before)
                self.assertEqual(self.leftovers(), [])

    def test_a_kill_while_the_files_move_in_is_finished_by_the_next_start(self):
        service, _, _ = self.serve_good_update()
        new_tree = tree_image(os.path.join(self.work, "package-tree"))
        installed_host = os.path.join(self.program, "quellora")
        with Desktop() as desk:
            self.point_at(desk, service)
            # As on a file system without an exchange of names, and the host killed once the
            # new host has moved in but the Relay and the marker have not.
            desk.env["TAMBRIX_TEST_KILL_INSTALL_AT"] = "moved quellora"
            with WebDriver(desk, binary=installed_host) as wd:
                wd.wait_script(PAGE_READY, "the page")
                first_host = wd.host_pid()
                record = wd.call_host("plugin:updater|check", {"target": TARGET, "timeout": 15000})
                wd.execute(START_CALL, "install", "plugin:updater|download_and_install",
                           {"rid": record["ok"]["rid"]})
                wait_for(lambda: not os.path.exists("/proc/%d" % first_host) or
                         open("/proc/%d/stat" % first_host).read().split()[2] == "Z",
                         what="the killed host's end")
            # Caught midway, and still runnable.
            self.assertNotEqual(tree_image(self.program), new_tree)
            for name in ("quellora", "quellora-core"):
                self.assertTrue(os.access(os.path.join(self.program, name), os.X_OK), name)
            self.assertEqual(len(self.leftovers()), 1, self.leftovers())

            del desk.env["TAMBRIX_TEST_KILL_INSTALL_AT"]
            host = subprocess.Popen([installed_host, "--background"], env=desk.env,
                                    cwd=desk.home, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(host.kill)
            wait_for(lambda: NEXT_VERSION in started_versions(desk), timeout=60,
                     what="the next start")
            self.assertEqual(tree_image(self.program), new_tree)
            self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
