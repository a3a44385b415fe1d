"""Self-update of a real installed tree.

The build is installed into a temporary prefix with `cmake --install`; a loopback HTTP server
plays the update service, and the next release (its host one version later, without
quellora-guard, with a file of its own in a folder of its own) is packed, signed and given a
manifest by the maintainer's scripts/package-update.py, under a key made here. The installed
host runs in test mode, where TAMBRIX_UPDATE_ORIGIN and TAMBRIX_UPDATE_PUBKEY point it at that
server and key, and the test makes the page's own updater calls over the real bridge. A failed
check, a failed download and a bad signature must each leave the installed files
byte-identical; a good package installs, and after the page's `restart` the new process
reports the new version. A release made exactly as the updater's README says
(`cmake --install`, then the script) installs and runs. User files anywhere in the program
folder stop an update and stay as they were; an install made before the marker listed its files takes the release too; the
script refuses a folder the host would not install, and a signed package holding a name that is
not UTF-8 is refused while the host goes on;
checks never pile up behind a slow service, and `close` ends a stalled download; a host killed
midway through moving the new files in is finished by its next start.
"""

import contextlib
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest
import urllib.parse

from harness import Desktop, WebDriver, wait_for
from update_package import (MARKER, NEXT_VERSION, PACKAGE_UPDATE, TARGET, VERSION,
                            UpdateService, install_build, installed_for, listed_entries, make_key,
                            make_release, manifest, pack_without_checks, release_installed,
                            release_tree, sign, started_versions, tree_image)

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


# What the next release adds to the program folder.
ADDED = os.path.join("share", "notes.txt")


def restart_from_the_page(wd, desk):
    """Calls the page's `restart` and waits for the next start and this host's end; answers the
    version of every start, oldest first."""
    first_host = wd.host_pid()
    starts = len(started_versions(desk))
    # The restart ends this host; its answer never comes back.
    try:
        wd.execute_async("window.webkit.messageHandlers.quellora.postMessage("
                         "JSON.stringify({cmd: 'plugin:process|restart', args: {}}));"
                         "arguments[0](1);", timeout=10)
    except Exception:
        pass
    wait_for(lambda: len(started_versions(desk)) > starts, timeout=60,
             what="the restarted host's start")
    wait_for(lambda: not os.path.exists("/proc/%d" % first_host) or
             open("/proc/%d/stat" % first_host).read().split()[2] == "Z",
             what="the old host's end")
    return started_versions(desk)


def program_image(root):
    """A program folder as the host takes it: every path's kind, whether it runs, and its bytes
    or link target; the marker aside."""
    return {path: (stat.S_IFMT(mode), bool(mode & stat.S_IXUSR), value)
            for path, (mode, value) in tree_image(root).items() if path != MARKER}


class SelfUpdate(unittest.TestCase):
    def setUp(self):
        self.work, self.program = installed_for(self, "update")
        self.key = make_key(self.work, "release")
        self.other_key = make_key(self.work, "other")
        self.service = UpdateService()
        self.addCleanup(self.service.close)
        self.package, self.signature, self.manifest_text = make_release(
            self.work, self.program, self.key, base_url=self.service.origin + "/downloads",
            drop=("quellora-guard",), add={ADDED: b"New in this release."})
        self.package_path = urllib.parse.urlsplit(
            json.loads(self.manifest_text)["platforms"][TARGET]["url"]).path

    def sign(self, key, comment):
        return sign(self.package, key, comment)

    def manifest(self, signature, target=TARGET):
        return manifest(signature, target)

    def test_only_a_good_package_replaces_the_installed_tree(self):
        service = self.service
        comment = "version:%s target:%s" % (NEXT_VERSION, TARGET)
        good_signature = self.signature
        other_signature = self.sign(self.other_key, comment)
        aarch = "linux-aarch64" if TARGET != "linux-aarch64" else "linux-x86_64"
        foreign_signature = self.sign(self.key, "version:%s target:%s" % (NEXT_VERSION, aarch))
        with open(self.package, "rb") as f:
            package = f.read()
        before = tree_image(self.program)

        def manifest_with(signature):
            text = json.loads(self.manifest_text)
            text["platforms"][TARGET]["signature"] = signature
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
                service.routes[self.package_path] = 404
                self.assertIn("quellora:update_failed", install(record).get("error", ""))
                self.assertEqual(tree_image(self.program), before)

                # A truncated download.
                service.routes[self.package_path] = package[: len(package) // 2]
                self.assertIn("quellora:update_failed", install(check()).get("error", ""))
                self.assertEqual(tree_image(self.program), before)

                # Signed by another key, or signed for another target.
                service.routes[self.package_path] = package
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
                self.assertTrue(release_installed(self.program, self.work))
                self.assertFalse(os.path.exists(os.path.join(self.program, "quellora-guard")))
                with open(os.path.join(self.program, "quellora"), "rb") as f, \
                        open(os.environ["QUELLORA_NEXT_HOST"], "rb") as g:
                    self.assertEqual(f.read(), g.read())
                self.assertEqual(sorted(os.listdir(os.path.dirname(self.program))),
                                 ["quellora"])

                self.assertEqual(restart_from_the_page(wd, desk), [VERSION, NEXT_VERSION])


    def serve_good_update(self):
        """The service offering the release as the script made it; answers the service, the
        manifest and the package."""
        with open(self.package, "rb") as f:
            package = f.read()
        self.service.routes["/updates/latest.json"] = self.manifest_text
        self.service.routes[self.package_path] = package
        return self.service, self.manifest_text, package

    def point_at(self, desk, service):
        desk.env["TAMBRIX_UPDATE_ORIGIN"] = service.origin
        desk.env["TAMBRIX_UPDATE_PUBKEY"] = self.key["public"]

    @contextlib.contextmanager
    def host_offered_the_release(self):
        """The installed host with its page ready, the release served and checked for; yields
        the desktop and a call that asks the host to install the release."""
        service, _, _ = self.serve_good_update()
        with Desktop() as desk:
            self.point_at(desk, service)
            with WebDriver(desk, binary=os.path.join(self.program, "quellora")) as wd:
                wd.wait_script(PAGE_READY, "the page")
                record = wd.call_host("plugin:updater|check", {"target": TARGET, "timeout": 15000})
                yield desk, lambda: wd.call_host("plugin:updater|download_and_install",
                                                 {"rid": record["ok"]["rid"]})

    def leftovers(self):
        return sorted(set(os.listdir(os.path.dirname(self.program))) - {"quellora"})

    def test_user_files_anywhere_in_the_program_folder_stop_the_update(self):
        # The program unpacked into a folder of the user's, beside their own files; a file of
        # theirs at a name that the release adds; a folder of theirs where the release had a
        # file. Each stops the update, named in the host's error output, and stays as it was.
        def plant(name, data=b"years of work"):
            path = os.path.join(self.program, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

        def guard_made_a_folder():
            os.rename(os.path.join(self.program, "quellora-guard"),
                      os.path.join(self.work, "guard"))
            plant(os.path.join("quellora-guard", "mine.txt"))

        def guard_put_back():
            os.remove(os.path.join(self.program, "quellora-guard", "mine.txt"))
            os.rmdir(os.path.join(self.program, "quellora-guard"))
            os.rename(os.path.join(self.work, "guard"),
                      os.path.join(self.program, "quellora-guard"))

        cases = [
            ("thesis.odt", lambda: plant("thesis.odt"),
             lambda: os.remove(os.path.join(self.program, "thesis.odt"))),
            ("photos", lambda: plant(os.path.join("photos", "1.jpg")),
             lambda: shutil.rmtree(os.path.join(self.program, "photos"))),
            ("share", lambda: plant(ADDED, b"my own notes"),
             lambda: shutil.rmtree(os.path.join(self.program, "share"))),
            ("quellora-guard", guard_made_a_folder, guard_put_back),
        ]
        # `cmake --install` listed what it put there.
        with open(os.path.join(self.program, MARKER)) as f:
            self.assertEqual(json.load(f), {"version": VERSION, "target": TARGET,
                                            "entries": listed_entries(self.program)})
        with self.host_offered_the_release() as (desk, install):
            for named, put, take_away in cases:
                with self.subTest(named):
                    put()
                    before = tree_image(self.program)
                    self.assertIn("quellora:update_failed", install().get("error", ""))
                    self.assertEqual(tree_image(self.program), before)
                    self.assertEqual(self.leftovers(), [])
                    wait_for(lambda: "not the program's, such as %s\n" % named in
                             desk.read_log("webdriver.log"), what="the error naming " + named)
                    take_away()
            # With the folder the program's alone again, the same update installs over the tree
            # of `cmake --install`.
            self.assertEqual(install(), {"ok": None})
            self.assertTrue(release_installed(self.program, self.work))

    def test_an_install_made_before_the_marker_listed_its_files_takes_the_release(self):
        # Its marker names only the release; the files of earlier releases, quellora-guard
        # among them, count as the program's.
        with open(os.path.join(self.program, MARKER), "w") as f:
            json.dump({"version": VERSION, "target": TARGET}, f)
        self.assertTrue(os.path.exists(os.path.join(self.program, "quellora-guard")))
        with self.host_offered_the_release() as (_, install):
            self.assertEqual(install(), {"ok": None})
            self.assertTrue(release_installed(self.program, self.work))
            self.assertEqual(self.leftovers(), [])

    def test_the_release_script_refuses_what_the_host_would_not_install(self):
        folder = os.path.join(self.work, "refused")

        def run(*args, prepare=lambda: None, version=NEXT_VERSION, base="https://example.org"):
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(release_tree(self.work), folder, symlinks=True)
            prepare()
            out = os.path.join(self.work, "refused-out")
            shutil.rmtree(out, ignore_errors=True)
            made = subprocess.run([sys.executable, PACKAGE_UPDATE, folder, version, "--key",
                                   self.key["secret"], "--base-url", base, "--out", out,
                                   "--compress-level", "1", *args],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            return made.returncode, os.path.exists(out) and os.listdir(out)

        cases = [
            ("no Relay", dict(prepare=lambda: os.remove(os.path.join(folder, "quellora-core")))),
            ("a link out of the folder",
             dict(prepare=lambda: os.symlink("../../..", os.path.join(folder, "share", "up")))),
            ("an absolute link",
             dict(prepare=lambda: os.symlink("/etc", os.path.join(folder, "etc")))),
            ("a version the host cannot compare", dict(version="0.3")),
            ("a version with a space", dict(version="0.3.35 target:linux-x86_64")),
            ("plain HTTP to another host", dict(base="http://example.org")),
            ("another kind of target", dict(args=("--target", "windows-x86_64"))),
        ]
        self.assertEqual(run()[0], 0)  # each case below changes one thing only
        for what, case in cases:
            with self.subTest(what):
                code, written = run(*case.pop("args", ()), **case)
                self.assertEqual(code, 1)
                self.assertFalse(written)

    def test_a_signed_package_with_a_name_that_is_not_utf8_is_refused(self):
        # The installed marker lists every name as JSON text, which holds only UTF-8. The script
        # refuses such a folder; packed and signed without it, the host refuses the package with
        # a reason, changes nothing and goes on answering.
        tree = os.path.join(self.work, "not-utf8")
        shutil.copytree(release_tree(self.work), tree, symlinks=True)
        with open(os.path.join(os.fsencode(tree), b"share", b"caf\xe9.txt"), "wb") as f:
            f.write(b"x")
        package = pack_without_checks(tree, os.path.join(self.work, "not-utf8.tar.gz"))
        signature = sign(package, self.key, "version:%s target:%s" % (NEXT_VERSION, TARGET))
        with open(package, "rb") as f:
            self.service.routes["/not-utf8.tar.gz"] = f.read()
        self.service.routes["/updates/latest.json"] = manifest(
            signature, url=self.service.origin + "/not-utf8.tar.gz")
        before = tree_image(self.program)
        with Desktop() as desk:
            self.point_at(desk, self.service)
            with WebDriver(desk, binary=os.path.join(self.program, "quellora")) as wd:
                wd.wait_script(PAGE_READY, "the page")
                host = wd.host_pid()
                for attempt in range(2):  # every attempt, not only the first
                    record = wd.call_host("plugin:updater|check",
                                          {"target": TARGET, "timeout": 15000})
                    answer = wd.call_host("plugin:updater|download_and_install",
                                          {"rid": record["ok"]["rid"]})
                    self.assertIn("quellora:update_failed", answer.get("error", ""))
                    self.assertEqual(tree_image(self.program), before)
                    self.assertEqual(self.leftovers(), [])
                wait_for(lambda: "a name is not UTF-8 text (./share/caf\\xE9.txt)" in
                         desk.read_log("webdriver.log"), what="the reason in the error output")
                self.assertEqual(wd.host_pid(), host)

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
                service.routes[self.package_path] = service.hold(package)
                rid = answers[0]["ok"]["rid"]
                wd.execute(START_CALL, "install", "plugin:updater|download_and_install",
                           {"rid": rid})
                wait_for(lambda: service.requests.get(self.package_path) == 1,
                         what="the package request")
                self.assertEqual(wd.call_host("plugin:updater|close", {"rid": rid}), {"ok": None})
                self.assertIn("quellora:update_failed",
                              page_answer(wd, "install").get("error", ""))
                self.assertEqual(tree_image(self.program), before)
                self.assertEqual(self.leftovers(), [])

    def test_a_kill_while_the_files_move_in_is_finished_by_the_next_start(self):
        service, _, _ = self.serve_good_update()
        installed_host = os.path.join(self.program, "quellora")
        with Desktop() as desk:
            self.point_at(desk, service)
            # As on a file system without an exchange of names, and the host killed once the
            # new host has moved in but the Relay, the added folder and the marker have not,
            # and the dropped quellora-guard is still there.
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
            self.assertFalse(release_installed(self.program, self.work))
            self.assertTrue(os.path.exists(os.path.join(self.program, "quellora-guard")))
            self.assertFalse(os.path.exists(os.path.join(self.program, ADDED)))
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
            self.assertTrue(release_installed(self.program, self.work))
            self.assertEqual(self.leftovers(), [])

    def test_a_release_made_as_documented_installs(self):
        # The steps of "Publishing a release" (src/platform/updater/README.md) as they stand: the
        # build installed into an empty prefix by its own install rules, and that folder packed,
        # signed and offered by the script with the README's own arguments, nothing copied over
        # it or changed in it. Only the version differs: the release is this very build, offered
        # as the next one. The installed host takes it through the page's calls and, after the
        # page's restart, runs from it.
        released = install_build(os.path.join(self.work, "release-prefix"))
        out = os.path.join(self.work, "out")
        made = subprocess.run([sys.executable, PACKAGE_UPDATE, released, NEXT_VERSION,
                               "--key", self.key["secret"],
                               "--base-url", self.service.origin + "/downloads",
                               "--notes", '{"en": "What changed"}', "--out", out],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(made.returncode, 0, made.stderr.decode(errors="replace"))
        package = made.stdout.decode().strip()
        with open(os.path.join(out, "latest.json"), "rb") as f:
            self.service.routes["/updates/latest.json"] = f.read()
        with open(package, "rb") as f:
            self.service.routes["/downloads/" + os.path.basename(package)] = f.read()
        with Desktop() as desk:
            self.point_at(desk, self.service)
            with WebDriver(desk, binary=os.path.join(self.program, "quellora")) as wd:
                wd.wait_script(PAGE_READY, "the page")
                record = wd.call_host("plugin:updater|check", {"target": TARGET, "timeout": 15000})
                self.assertEqual(record["ok"]["version"], NEXT_VERSION, record)
                self.assertEqual(wd.call_host("plugin:updater|download_and_install",
                                              {"rid": record["ok"]["rid"]}), {"ok": None})
                self.assertEqual(program_image(self.program), program_image(released))
                with open(os.path.join(self.program, MARKER)) as f:
                    self.assertEqual(json.load(f), {"version": NEXT_VERSION, "target": TARGET,
                                                    "entries": listed_entries(self.program)})
                self.assertEqual(self.leftovers(), [])

                self.assertEqual(restart_from_the_page(wd, desk), [VERSION, VERSION])


if __name__ == "__main__":
    unittest.main()
