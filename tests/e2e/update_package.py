"""A real installed tree and signed update packages for it, for the end-to-end tests.

The build is installed into a temporary prefix with `cmake --install`; a loopback HTTP server
plays the update service; packages, their signatures and the manifest are made by the
maintainer's own scripts/package-update.py from a copy of the installed program folder, signed
with Debian's `minisign` under keys made here. The installed host runs in test mode, where
TAMBRIX_UPDATE_ORIGIN and TAMBRIX_UPDATE_PUBKEY point it at that server and key.
"""

import base64
import http.server
import importlib.util
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import threading

from harness import build_dir, WAIT

PACKAGE_UPDATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                              "package-update.py")
MARKER = "quellora-install.json"
NEXT_VERSION = os.environ.get("QUELLORA_NEXT_VERSION", "0.3.35")
VERSION = os.environ.get("QUELLORA_VERSION", "0.3.34")
TARGET = "linux-" + {"x86_64": "x86_64", "aarch64": "aarch64"}.get(platform.machine(),
                                                                  platform.machine())


class Held:
    """An answer that sends its headers and first byte, and the rest only once released."""

    def __init__(self, body):
        self.body = body
        self.released = threading.Event()


class UpdateService:
    """A loopback server whose answers the test sets path by path: bytes, a status, or a
    Held answer. It counts the requests per path."""

    def __init__(self):
        self.routes = {}
        self.requests = {}
        self.held = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                answer = service.routes.get(self.path, 404)
                service.requests[self.path] = service.requests.get(self.path, 0) + 1
                if isinstance(answer, Held):
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(answer.body)))
                    self.end_headers()
                    try:
                        self.wfile.write(answer.body[:1])
                        self.wfile.flush()
                        answer.released.wait()
                        self.wfile.write(answer.body[1:])
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # the host gave up on it
                    return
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

    def hold(self, body):
        held = Held(body)
        self.held.append(held)
        return held

    def close(self):
        for held in self.held:
            held.released.set()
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


def end_processes_running_from(folder):
    # A restarted host is nobody's child; it is found by where it runs from.
    for pid in pids_running_from(folder):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


def install_build(prefix):
    """Installs the build into `prefix`; answers the installed program folder."""
    subprocess.run(["cmake", "--install", build_dir(), "--prefix", prefix],
                   check=True, capture_output=True, timeout=120)
    program = os.path.join(prefix, "lib", "quellora")
    if not os.path.isdir(program):  # a multiarch library folder
        program = next(os.path.join(folder, "quellora") for folder, dirs, _ in
                       os.walk(os.path.join(prefix, "lib")) if "quellora" in dirs)
    return program


def installed_for(case, name):
    """A temporary folder with the build installed under prefix/, removed after `case` (once
    every process running from it has ended); answers the folder and the installed program."""
    work = tempfile.mkdtemp(prefix="quellora-%s-" % name)
    case.addCleanup(shutil.rmtree, work, ignore_errors=True)
    prefix = os.path.join(work, "prefix")
    program = install_build(prefix)
    case.addCleanup(end_processes_running_from, prefix)
    return work, program


def make_key(work, name):
    pub = os.path.join(work, name + ".pub")
    sec = os.path.join(work, name + ".key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                   capture_output=True, timeout=WAIT)
    with open(pub, "rb") as f:
        return {"secret": sec, "public": base64.b64encode(f.read()).decode()}


def release_tree(work):
    """The program folder of the release that make_release packed."""
    return os.path.join(work, "package-tree")


def make_release(work, program, key, base_url="http://127.0.0.1", drop=(), add=None):
    """Packs the next release with the maintainer's script: a copy of the installed `program`
    folder with the next version's host, less the entries named in `drop` and with the files
    of `add` ({path: bytes}). Answers the package's path, its signature and the manifest."""
    staging = release_tree(work)
    shutil.copytree(program, staging, symlinks=True)
    shutil.copy2(os.environ["QUELLORA_NEXT_HOST"], os.path.join(staging, "quellora"))
    for name in (MARKER,) + tuple(drop):
        os.remove(os.path.join(staging, name))
    for name, data in (add or {}).items():
        os.makedirs(os.path.dirname(os.path.join(staging, name)), exist_ok=True)
        with open(os.path.join(staging, name), "wb") as f:
            f.write(data)
    out = os.path.join(work, "release")
    made = subprocess.run([sys.executable, PACKAGE_UPDATE, staging, NEXT_VERSION,
                           "--target", TARGET, "--key", key["secret"], "--base-url", base_url,
                           "--notes", "What changed", "--out", out, "--compress-level", "1"],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if made.returncode != 0:
        raise AssertionError("package-update.py failed: %s" % made.stderr.decode())
    package = made.stdout.decode().strip()
    with open(package + ".minisig") as f:
        signature = f.read()
    with open(os.path.join(out, "latest.json"), "rb") as f:
        return package, signature, f.read()


def pack_without_checks(folder, package):
    """The package the maintainer's script would make of `folder` had it not checked it first
    (for trees it refuses, to show that the host refuses them too)."""
    spec = importlib.util.spec_from_file_location("package_update", PACKAGE_UPDATE)
    script = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(script)
    entries = []
    for here, dirs, files in os.walk(folder):
        for name in dirs + files:
            if here == folder and name == MARKER:
                continue
            path = os.path.join(here, name)
            entries.append((os.path.relpath(path, folder), os.lstat(path)))
    script.write_package(folder, sorted(entries), NEXT_VERSION, TARGET, package, 1)
    return package


def make_package(work, program):
    """The next release, as a package of its own (signed with a key of its own)."""
    return make_release(work, program, make_key(work, "package"))[0]


def listed_entries(root):
    """What an install's marker lists for the tree at `root`: every entry but the marker."""
    entries = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if relative == MARKER:
                continue
            kind = ("link" if os.path.islink(path) else
                    "folder" if os.path.isdir(path) else "file")
            entries.append({"path": relative, "type": kind})
    return sorted(entries, key=lambda e: e["path"])


def release_installed(program, work):
    """Whether `program` holds exactly the release that make_release packed, with a marker
    that names it and lists what it holds."""
    with open(os.path.join(program, MARKER)) as f:
        marker = json.load(f)
    tree = {k: v for k, v in tree_image(program).items() if k != MARKER}
    return tree == tree_image(release_tree(work)) and marker == {
        "version": NEXT_VERSION, "target": TARGET, "entries": listed_entries(program)}


def sign(package, key, comment):
    sig = package + ".minisig"
    if os.path.exists(sig):
        os.remove(sig)
    subprocess.run(["minisign", "-S", "-s", key["secret"], "-m", package, "-x", sig,
                    "-t", comment], check=True, capture_output=True, timeout=WAIT)
    with open(sig) as f:
        return f.read()


def manifest(signature, target=TARGET, url="/package.tar.gz"):
    return json.dumps({
        "version": NEXT_VERSION,
        "notes": "What changed",
        "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {target: {"url": url, "signature": signature}},
    }).encode()


def lifecycle_records(desk):
    path = os.path.join(desk.env["XDG_STATE_HOME"], "app.quellora.desktop", "logs",
                        "relay-lifecycle.jsonl")
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def started_versions(desk):
    """The version of every host start that the lifecycle log recorded, oldest first."""
    return [r.get("version") for r in lifecycle_records(desk) if r.get("event") == "desktop_started"]
