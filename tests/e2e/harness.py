"""Runs the real host under Xvfb for end-to-end tests.

Each `Desktop` is private: its own temporary HOME with XDG folders, its own X display
(Xvfb picks a free one through -displayfd), its own D-Bus session bus, optionally a tray host
(`trayer`), and the host in test mode. `WebDriver` drives the real page through
WebKitWebDriver, which starts the host itself with --automation.

Only the Python standard library is used. Every wait has a time-out, and every process is
ended by its own PID.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# Only guards against hangs: far beyond what any step takes on a machine busy with other builds.
WAIT = 120.0


# The line the host writes when an exception ended one of its tasks. Under test that is a
# programming error, never a contained failure: a test in whose logs it appears fails.
TASK_FAILURE = "Quellora: a task ended by "


def task_failures(text):
    """The task-failure lines in `text`."""
    return [line for line in text.splitlines() if line.startswith(TASK_FAILURE)]


def fail_on_task_failures(failures):
    """Fails the test when the host logged task failures."""
    if failures:
        raise AssertionError("a task of the host ended by an exception:\n" + "\n".join(failures))


def build_dir():
    return os.environ.get("QUELLORA_BUILD_DIR") or os.path.abspath(
        os.path.join(os.path.dirname(__file__), "..", "..", "build"))


def host_binary():
    return os.environ.get("QUELLORA_HOST") or os.path.join(build_dir(), "quellora")


def wait_for(condition, timeout=WAIT, interval=0.05, what="condition"):
    """Polls `condition` until it answers something true; raises on time-out."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def gi_python():
    """A Python that has python3-gi: this one, else Debian's own (the one on PATH may be
    another installation)."""
    import importlib.util
    if importlib.util.find_spec("gi") is not None:
        return sys.executable
    return "/usr/bin/python3"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _read_line_from_fd(fd, timeout):
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while b"\n" not in data:
        try:
            chunk = os.read(fd, 256)
            if chunk == b"":
                break
            data += chunk
        except BlockingIOError:
            if time.monotonic() >= deadline:
                raise TimeoutError("no answer on the start-up pipe")
            time.sleep(0.02)
    return data.decode().strip()


def child_pids(pid):
    """The direct children of `pid`."""
    found = []
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def processes_running(binary, environ_entry):
    """The processes running `binary` (by its real path) whose environment holds
    `environ_entry` ("NAME=value"): which desktop or HOME of a test they belong to."""
    binary = os.path.realpath(binary)
    wanted = environ_entry.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != binary:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def pid_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def stop_process(proc, timeout=10):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)


class Desktop:
    """A private X display, session bus and HOME. Use as a context manager.

    `tray`: an XEmbed tray host (trayer); `panel`, its colour (0xRRGGBB) when given, else the
    theme's. `wm`: a window manager (openbox), for what only one does: minimising, taskbar
    state. `sni`: a StatusNotifier watcher on the bus that counts as the host showing the items
    (sni_watcher.py), so AppIndicator exports its item and menu."""

    def __init__(self, tray=False, wm=False, sni=False, panel=None):
        self.tray = tray
        self.panel = panel
        self.wm = wm
        self.sni = sni
        self.procs = []
        self.root = None
        self.env = None
        self.display = None

    # ---- set-up ----
    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="quellora-e2e-")
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700)
        os.chmod(runtime, 0o700)
        self.home = home
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "TAMBRIX_TEST_MODE": "1",
            "TAMBRIX_CONFIG_PATH": os.path.join(home, "test-config", "config.json"),
            "TAMBRIX_SECRET_VAULT_DIR": os.path.join(home, "test-vault"),
        }
        self._install_fake_desktop_programs()
        try:
            self._start_xvfb()
            self._start_dbus()
            if self.wm:
                self._start_wm()
            if self.sni:
                self.start_sni_watcher()
            if self.tray:
                self.start_tray()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            stop_process(proc)
        self.procs = []
        failures = self._logged_task_failures()
        if self.root and not os.environ.get("QUELLORA_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)
        if exc[0] is None:
            fail_on_task_failures(failures)

    def _logged_task_failures(self):
        """The task-failure lines in every log of this desktop."""
        found = []
        if not self.root or not os.path.isdir(self.root):
            return found
        for name in sorted(os.listdir(self.root)):
            if name.endswith(".log"):
                found += ["%s: %s" % (name, line) for line in task_failures(self.read_log(name))]
        return found

    def _install_fake_desktop_programs(self):
        """The host must never open a real browser or terminal from a test: stand-ins that
        record their arguments come first on PATH."""
        self.fake_bin = os.path.join(self.root, "fake-bin")
        os.makedirs(self.fake_bin)
        for name in ("xdg-open", "x-terminal-emulator"):
            path = os.path.join(self.fake_bin, name)
            with open(path, "w") as f:
                f.write('#!/bin/sh\nprintf "%s\\n" "$*" >> "$0.calls"\n')
            os.chmod(path, 0o755)
        self.env["PATH"] = self.fake_bin + ":" + self.env["PATH"]

    def opened(self, name="xdg-open"):
        """What the host handed to a desktop program, one call a line."""
        try:
            with open(os.path.join(self.fake_bin, name + ".calls")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def _spawn(self, args, log_name, env=None, **kw):
        log = open(os.path.join(self.root, log_name), "ab")
        proc = subprocess.Popen(args, env=env or self.env, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL, cwd=self.home, **kw)
        log.close()
        self.procs.append(proc)
        return proc

    def _start_xvfb(self):
        r, w = os.pipe()
        try:
            self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24",
                         "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=(w,))
            os.close(w)
            w = -1
            self.display = ":" + _read_line_from_fd(r, WAIT)
        finally:
            os.close(r)
            if w >= 0:
                os.close(w)
        self.env["DISPLAY"] = self.display

    def _start_dbus(self):
        r, w = os.pipe()
        try:
            self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--print-address=%d" % w], "dbus.log", pass_fds=(w,))
            os.close(w)
            w = -1
            self.env["DBUS_SESSION_BUS_ADDRESS"] = _read_line_from_fd(r, WAIT)
        finally:
            os.close(r)
            if w >= 0:
                os.close(w)

    def _start_wm(self):
        self._spawn(["openbox", "--sm-disable"], "wm.log")
        wait_for(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
            timeout=WAIT).stdout.decode(), what="the window manager")

    def start_sni_watcher(self):
        """A StatusNotifier watcher that counts as a host (sni_watcher.py); answers its process
        once it owns its name on the bus."""
        r, w = os.pipe()
        try:
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")
            proc = self._spawn([gi_python(), script, str(w)], "sni-watcher.log", pass_fds=(w,))
            os.close(w)
            w = -1
            if _read_line_from_fd(r, WAIT) != "ready":
                raise RuntimeError("the StatusNotifier watcher did not start: " +
                                   self.read_log("sni-watcher.log"))
        finally:
            os.close(r)
            if w >= 0:
                os.close(w)
        return proc

    def start_tray(self):
        """An XEmbed tray (trayer) on this display, if installed."""
        if shutil.which("trayer") is None:
            return None
        colour = ["--transparent", "false"]
        if self.panel is not None:
            # A tint at alpha 0 covers the panel in exactly that colour.
            colour = ["--transparent", "true", "--alpha", "0", "--tint", "0x%06x" % self.panel]
        proc = self._spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                            "request", "--height", "24", *colour], "trayer.log")
        wait_for(lambda: self.xdotool("search", "--pid", str(proc.pid)) != "",
                 what="the tray host's window")
        return proc

    # ---- the host ----
    def start_host(self, *args, log_name="host.log"):
        return self._spawn([host_binary(), *args], log_name)

    def run_host(self, *args, timeout=WAIT):
        """Runs a (second) launch to its end; answers its exit status."""
        proc = subprocess.run([host_binary(), *args], env=self.env, cwd=self.home,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        fail_on_task_failures(task_failures(proc.stderr.decode(errors="replace")))
        return proc.returncode

    def config_path(self):
        return self.env["TAMBRIX_CONFIG_PATH"]

    def wait_started(self, proc):
        """Start-up has run once the settings file was written."""
        wait_for(lambda: proc.poll() is not None or os.path.exists(self.config_path()),
                 what="the host's start-up")
        if proc.poll() is not None:
            raise AssertionError("the host ended during start-up: %s" % self.read_log("host.log"))

    def read_log(self, name):
        try:
            with open(os.path.join(self.root, name), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    # ---- X11 queries ----
    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, timeout=WAIT)
        return out.stdout.decode().strip()

    def main_window(self, pid):
        """The X window of the host's window "main" (its role), or None."""
        for wid in self.xdotool("search", "--pid", str(pid)).split():
            role = subprocess.run(["xprop", "-id", wid, "WM_WINDOW_ROLE"], env=self.env,
                                  capture_output=True, timeout=WAIT).stdout.decode()
            if '"main"' in role:
                return wid
        return None

    def window_info(self, wid):
        out = subprocess.run(["xwininfo", "-id", wid], env=self.env, capture_output=True,
                             timeout=WAIT).stdout.decode()
        info = {}
        for line in out.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                info[key.strip()] = value.strip()
        return info

    def is_viewable(self, wid):
        return self.window_info(wid).get("Map State") == "IsViewable"

    def dbus_query(self, *args):
        """Runs dbus_query.py against this desktop's session bus; answers its JSON answer."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dbus_query.py")
        out = subprocess.run([gi_python(), script, self.env["DBUS_SESSION_BUS_ADDRESS"], *args],
                             env=self.env, capture_output=True, timeout=WAIT)
        if out.returncode != 0:
            raise RuntimeError("dbus_query %s failed: %s" % (args, out.stderr.decode()))
        return json.loads(out.stdout.decode())

    def xprop(self, wid, prop):
        return subprocess.run(["xprop", "-id", wid, prop], env=self.env, capture_output=True,
                              timeout=WAIT).stdout.decode()

    def wm_state(self, wid):
        """The ICCCM state a window manager gave the window: "Normal", "Iconic", "Withdrawn"
        (or "" when it never managed it)."""
        for line in self.xprop(wid, "WM_STATE").splitlines():
            if "window state:" in line:
                return line.split(":", 1)[1].strip()
        return ""

    def size_hints(self, wid):
        return subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], env=self.env,
                              capture_output=True, timeout=WAIT).stdout.decode()

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=WAIT,
                       check=True, capture_output=True)


class WebDriverError(Exception):
    pass


class WebDriver:
    """A W3C WebDriver client for WebKitWebDriver driving the real host."""

    def __init__(self, desktop, args=("--automation",), binary=None):
        self.desktop = desktop
        self.session = None
        self.args = list(args)
        self.binary = binary or host_binary()
        self._spawn_driver()

    def _spawn_driver(self):
        self.port = free_port()
        self.driver = self.desktop._spawn(["WebKitWebDriver", "--port=%d" % self.port],
                                          "webdriver.log")
        self.base = "http://127.0.0.1:%d" % self.port

    def _request(self, method, path, body=None, timeout=WAIT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read().decode() or "null")
        except urllib.error.HTTPError as e:
            payload = e.read().decode(errors="replace")
            raise WebDriverError("%s %s: %s" % (method, path, payload)) from None

    def wait_ready(self):
        def ready():
            if self.driver.poll() is not None:
                return "ended"
            try:
                return self._request("GET", "/status", timeout=2)["value"]["ready"]
            except (OSError, WebDriverError, KeyError, ValueError):
                return False

        # The free port may be taken by someone else before the driver binds it: try again.
        for _ in range(3):
            if wait_for(ready, what="WebKitWebDriver") is True:
                return
            self._spawn_driver()
        raise RuntimeError("WebKitWebDriver did not start: %s" %
                           self.desktop.read_log("webdriver.log"))

    def start(self):
        self.wait_ready()
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.binary, "args": self.args}}}}
        answer = self._request("POST", "/session", caps, timeout=60)
        self.session = answer["value"]["sessionId"]
        return self

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            stop_process(self.driver)
            raise

    def __exit__(self, *exc):
        try:
            if self.session:
                self._request("DELETE", "/session/" + self.session, timeout=15)
        except (OSError, WebDriverError):
            pass
        finally:
            self.session = None
            stop_process(self.driver)

    def _session(self, method, path, body=None, timeout=WAIT):
        return self._request(method, "/session/%s%s" % (self.session, path), body,
                             timeout)["value"]

    def execute(self, script, *args):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=WAIT):
        return self._session("POST", "/execute/async", {"script": script, "args": list(args)},
                             timeout=timeout)

    def wait_script(self, script, what, timeout=WAIT):
        return wait_for(lambda: self.execute(script), timeout=timeout, what=what)

    def call_host(self, command, args=None):
        """Posts one call over the bridge; answers {"ok": value} or {"error": text}."""
        script = """
            const [cmd, args, done] = arguments;
            window.webkit.messageHandlers.quellora.postMessage(JSON.stringify({cmd, args}))
              .then(text => done({ok: JSON.parse(text)}),
                    err => done({error: String(err && err.message !== undefined ? err.message : err)}));
        """
        return self.execute_async(script, command, args if args is not None else {})

    def reload(self):
        """Reloads the page and returns once the new one has loaded: a script that asks for the
        reload would leave the next call to run into the unloading page."""
        self._session("POST", "/refresh", {})

    def find_css(self, selector):
        return self._session("POST", "/element", {"using": "css selector", "value": selector})

    def host_pid(self):
        """The host process that the driver started."""
        return wait_for(lambda: next((p for p in child_pids(self.driver.pid)
                                      if process_name(p) == "quellora"), None),
                        what="the host started by the driver")

    def window_rect(self):
        return self._session("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self._session("POST", "/window/rect", rect)

    def screenshot_png(self):
        import base64
        # Two animation frames first, or the picture may show the previous frame.
        self.execute_async("const done = arguments[0];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
        return base64.b64decode(self._session("GET", "/screenshot"))
