"""Self-update of a real installed tree.

The build is installed into a temporary prefix with `cmake --install`; a loopback HTTP server
plays the update service, and packages are signed with Debian's `minisign` under a key made
here. The installed host runs in test mode, where TAMBRIX_UPDATE_ORIGIN and
TAMBRIX_UPDATE_PUBKEY point it at that server and key, and the test makes the page's own
updater calls over the real bridge. A failed check, a failed download and a bad signature
must each leave the installed files byte-identical; a good package installs, and after the
page's `restart` the new process reports the new version.
"""

import json
import os
import unittest

from harness import Desktop, WebDriver, wait_for
from update_package import (NEXT_VERSION, TARGET, VERSION, UpdateService,
                            installed_for, make_key, make_package,
                            manifest, sign, started_versions, tree_image)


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


if __name__ == "__main__":
    unittest.main()
