"""The maintainer's scripts/package-update.py against the host's own install.

Each tree of the table is packed and signed by the script and installed over an installed
program folder by the host's own code (install_update_package). What the script signs must
install; what it refuses, packed the same way without the script's checks, the host must refuse
too. Links are the hard part: the host follows every link on a link's way inside the tree, so a
loop, or a way that climbs out of the folder and back in, is refused even though it ends inside.
"""

import importlib.util
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "package-update.py")
INSTALL = os.environ.get("INSTALL_UPDATE_PACKAGE", "")
MARKER = "quellora-install.json"
VERSION, NEXT, TARGET = "0.3.34", "0.3.35", "linux-x86_64"
WAIT = 120  # bounds a hang only


def load_script():
    spec = importlib.util.spec_from_file_location("package_update", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def write(path, data=b"", mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


# What the host takes: the marker it writes into the installed tree lists every name, and a
# longer marker refuses the package; a package holds at most this many entries, the folder
# itself and the marker included.
MAX_MARKER_BYTES = 4 << 20
MAX_ENTRIES = 10000


def installed_marker(entries):
    """The marker the host writes for `entries` ({path: type}): compact JSON text that keeps
    UTF-8 as it is, and a newline."""
    listed = [{"path": path, "type": kind} for path, kind in sorted(entries.items())]
    return (json.dumps({"version": NEXT, "target": TARGET, "entries": listed},
                       separators=(",", ":"), ensure_ascii=False) + "\n").encode()


def installed_marker_size(entries):
    return len(installed_marker(entries))


def entries_of(folder):
    """Every entry below `folder` as {path: type}."""
    entries = {}
    for here, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(here, name)
            kind = ("link" if os.path.islink(path) else
                    "folder" if os.path.isdir(path) else "file")
            entries[os.path.relpath(path, folder)] = kind
    return entries


def names_up_to(marker_bytes):
    """Adds to a release empty files with long names in a deep folder, so that the host's
    marker comes to exactly `marker_bytes`: about 2,000 files (each one costs the host a flush
    to disk) with paths of about 1,900 bytes, far from the longest path a system takes."""
    def grow(folder):
        deep = os.path.join("share", *["%d" % i + "d" * 239 for i in range(7)])
        os.makedirs(os.path.join(folder, deep))
        entries = entries_of(folder)
        left = marker_bytes - installed_marker_size(entries)
        # Each file adds {"path":"<deep>/<name>","type":"file"} and a comma.
        fixed = len('{"path":"') + len(deep) + 1 + len('","type":"file"},')
        count = left // (fixed + 200)
        extra = left - count * (fixed + 200)  # spread over the names, none over 255 bytes
        for i in range(count):
            grown = min(55, extra)
            extra -= grown
            name = "%05d" % i + "n" * (195 + grown)
            write(os.path.join(folder, deep, name))
            entries[os.path.join(deep, name)] = "file"
        assert extra == 0 and installed_marker_size(entries) == marker_bytes
    return grow


def entries_up_to(count):
    """Adds empty folders to a release until the package holds `count` entries, the folder
    itself and the marker included. Folders cost the host no flush before it counts them."""
    def grow(folder):
        os.makedirs(os.path.join(folder, "many"))
        for i in range(count - 2 - len(entries_of(folder))):
            os.makedirs(os.path.join(folder, "many", "%05d" % i))
        assert len(entries_of(folder)) + 2 == count
    return grow


def chain(length):
    """`length` links, each leading to the next and the last to a file."""
    links = {"share/l%d" % i: "l%d" % (i + 1) for i in range(length - 1)}
    links["share/l%d" % (length - 1)] = "notes.txt"
    return links


# (what, links {path: target}, files [path] or what adds them, whether it installs). The
# release folder is .../release/quellora, so a link through ../quellora comes back into it by
# name.
CASES = [
    ("a link to a file beside it", {"share/current": "notes.txt"}, [], True),
    ("a link to a link to a folder, and on into it",
     {"docs": "share", "latest": "docs/current", "share/current": "notes.txt"}, [], True),
    ("links that lead up and back down inside",
     {"share/root": "..", "share/again": "root/share/root/share"}, [], True),
    ("a link to something not there", {"share/later": "not-yet.txt"}, [], True),
    ("a link to the marker", {"share/version": "../" + MARKER}, [], True),
    ("a chain of 40 links", chain(40), [], True),
    ("a name beyond ASCII that is UTF-8", {}, ["share/caf\u00e9.txt"], True),
    ("a link to itself", {"share/s": "s"}, [], False),
    ("two links that lead to each other", {"share/a": "b", "share/b": "a"}, [], False),
    ("a link out of the folder and back in", {"share-again": "../quellora/share"}, [], False),
    ("a link out of the folder and back in, from below",
     {"share/same": "../../quellora/share/notes.txt"}, [], False),
    ("a chain of 41 links", chain(41), [], False),
    ("a link out of the folder", {"share/up": "../../.."}, [], False),
    ("an absolute link", {"etc": "/etc"}, [], False),
    ("a link that another link turns outwards", {"parent": "here/..", "here": "."}, [], False),
    ("a link that climbs out through another link",
     {"a/up": "..", "x": "a/up/a/up/../etc"}, ["a/f"], False),
    ("a name that is not UTF-8", {}, [os.fsdecode(b"share/caf\xe9.txt")], False),
    ("the longest list of names the host takes", {}, names_up_to(MAX_MARKER_BYTES), True),
    ("a list of names a byte longer", {}, names_up_to(MAX_MARKER_BYTES + 1), False),
    ("an entry more than the host takes", {}, entries_up_to(MAX_ENTRIES + 1), False),
]


class UpdateScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quellora-update-script-")
        cls.pub, cls.key = os.path.join(cls.work, "k.pub"), os.path.join(cls.work, "k.key")
        subprocess.run(["minisign", "-G", "-W", "-p", cls.pub, "-s", cls.key], check=True,
                       capture_output=True, timeout=WAIT)
        cls.script = load_script()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def release(self, name, links, files):
        """A release's program folder: the host, the Relay, share/notes.txt, and the case's."""
        folder = os.path.join(self.work, name, "release", "quellora")
        write(os.path.join(folder, "quellora"), b"#!host", 0o755)
        write(os.path.join(folder, "quellora-core"), b"#!relay", 0o755)
        write(os.path.join(folder, "share", "notes.txt"), b"notes")
        for path, target in links.items():
            os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
            os.symlink(target, os.path.join(folder, path))
        if callable(files):
            files(folder)
            return folder
        for path in files:
            write(os.path.join(folder, path), b"x")
        return folder

    def run_script(self, folder, out, version=NEXT, base="https://example.org/d"):
        made = subprocess.run([sys.executable, SCRIPT, folder, version, "--target", TARGET,
                               "--key", self.key, "--base-url", base,
                               "--out", out, "--compress-level", "1"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)
        return made.returncode, made.stderr.decode(errors="replace"), made.stdout.decode().strip()

    def pack_unchecked(self, folder, path):
        """The package the script would have made, had it not checked the folder."""
        entries = []
        for here, dirs, files in os.walk(folder):
            for name in dirs + files:
                entries.append((os.path.relpath(os.path.join(here, name), folder),
                                os.lstat(os.path.join(here, name))))
        self.script.write_package(folder, sorted(entries), NEXT, TARGET, path, 1)
        return path

    def host_installs(self, name, package):
        """Installs `package` over an installed release with the host's code; answers the exit
        code and the error text."""
        program = os.path.join(self.work, name, "installed", "quellora")
        write(os.path.join(program, "quellora"), b"#!old host", 0o755)
        write(os.path.join(program, "quellora-core"), b"#!old relay", 0o755)
        write(os.path.join(program, MARKER), json.dumps({
            "version": VERSION, "target": TARGET,
            "entries": [{"path": "quellora", "type": "file"},
                        {"path": "quellora-core", "type": "file"}]}).encode())
        done = subprocess.run([INSTALL, program, package, NEXT, TARGET], capture_output=True,
                              timeout=WAIT)
        return done.returncode, done.stderr.decode(errors="replace")

    def test_what_the_script_signs_installs_and_what_it_refuses_the_host_refuses(self):
        self.assertTrue(INSTALL, "INSTALL_UPDATE_PACKAGE names the host's install")
        for index, (what, links, files, installs) in enumerate(CASES):
            with self.subTest(what):
                name = "case%d" % index
                folder = self.release(name, links, files)
                out = os.path.join(self.work, name, "out")
                code, error, package = self.run_script(folder, out)
                if installs:
                    self.assertEqual(code, 0, error)
                    self.assertTrue(os.path.exists(package + ".minisig"))
                    self.assertEqual(self.host_installs(name, package), (0, ""))
                    # The marker the host wrote is the one the cases are measured by.
                    with open(os.path.join(self.work, name, "installed", "quellora", MARKER),
                              "rb") as f:
                        self.assertEqual(f.read(), installed_marker(entries_of(folder)))
                    continue
                self.assertEqual(code, 1, "the script signed it")
                self.assertTrue(error.startswith("package-update: "), error)
                self.assertFalse(os.path.exists(out) and os.listdir(out))
                unchecked = self.pack_unchecked(folder, os.path.join(self.work, name, "p.tar.gz"))
                code, error = self.host_installs(name, unchecked)
                self.assertEqual(code, 1, error)
                self.assertTrue(error.startswith("update "), error)

    def test_a_name_that_is_not_utf8_is_named_in_the_refusal(self):
        folder = self.release("named", {}, [os.fsdecode(b"share/caf\xe9.txt")])
        code, error, _ = self.run_script(folder, os.path.join(self.work, "named", "out"))
        self.assertEqual((code, error),
                         (1, "package-update: the name share/caf\\xe9.txt is not UTF-8 text\n"))
        unchecked = self.pack_unchecked(folder, os.path.join(self.work, "named", "p.tar.gz"))
        self.assertEqual(self.host_installs("named", unchecked),
                         (1, "update package refused: a name is not UTF-8 text "
                             "(./share/caf\\xE9.txt)\n"))

    def test_the_script_refuses_what_the_host_would_not_fetch_read_or_unpack(self):
        # Limits that the host checks on the manifest, its version and the URL, and its count
        # of the package's bytes, which takes in the marker the script adds. Each refusal leaves
        # nothing to publish: no package, no signature, the manifest as it was.
        marker = (json.dumps({"version": NEXT, "target": TARGET}) + "\n").encode()
        release_bytes = len(b"#!host") + len(b"#!relay") + len(b"notes")

        def over_a_gibibyte(folder):
            with open(os.path.join(folder, "share", "big.bin"), "wb") as f:
                f.truncate((1 << 30) - release_bytes - len(marker) + 1)

        def manifest_over_a_mebibyte(out):
            os.makedirs(out)
            with open(os.path.join(out, "latest.json"), "w") as f:
                json.dump({"version": NEXT, "notes": "n" * (1 << 20), "platforms": {}}, f)

        cases = [
            ("a version number the host cannot read", dict(version="18446744073709551616.0.0")),
            ("release notes that make the manifest over 1 MiB",
             dict(out_before=manifest_over_a_mebibyte)),
            ("a base URL with credentials", dict(base="https://user:secret@example.org/d")),
            ("a base URL without a host", dict(base="https:///d")),
            ("a base URL with a space", dict(base="https://example.org/my d")),
            ("a tree one byte over 1 GiB with the marker", dict(files=over_a_gibibyte)),
        ]
        for index, (what, case) in enumerate(cases):
            with self.subTest(what):
                name = "refused%d" % index
                folder = self.release(name, {}, case.get("files", []))
                out = os.path.join(self.work, name, "out")
                case.get("out_before", lambda out: None)(out)
                before = sorted(os.listdir(out)) if os.path.exists(out) else []
                code, error, _ = self.run_script(folder, out, **{
                    k: v for k, v in case.items() if k in ("version", "base")})
                self.assertEqual(code, 1, error)
                self.assertTrue(error.startswith("package-update: "), error)
                self.assertEqual(sorted(os.listdir(out)) if os.path.exists(out) else [], before)
        # The largest version number the host reads is fine.
        folder = self.release("largest", {}, [])
        code, error, _ = self.run_script(folder, os.path.join(self.work, "largest", "out"),
                                         version="18446744073709551615.0.0")
        self.assertEqual(code, 0, error)


if __name__ == "__main__":
    unittest.main()
