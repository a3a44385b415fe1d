"""Benchmarks (not tests): the host's costs side by side with the floor, a bare WebKitGTK window
(bench/floor), in the same run. Runs alternate between the host and the floor, and each figure
is the median of the runs with the lowest and highest, so both sides see the same machine load
and the spread shows how far one run may be trusted.

    python3 bench/run.py [--runs N] [--idle-seconds S] [--cpus LIST] [--only NAME ...]

Needs a build (QUELLORA_BUILD_DIR, default build/) with the targets quellora, quellora_core,
floor, relay_bench and vault_process. Sections (--only): startup, memory (anonymous memory, PSS
and USS of the tree shown and hidden, and per process; then idle CPU and wake-ups, with the host
signed in, paired and its Relay stand-in running against the test service), bootstrap, relay,
scrypt; and, not among the defaults, startup-paired (start-ups alone in one signed-in, paired
HOME) and animations (the tree's CPU with the window shown while the page's spinner turns, for
each way of turning it given with --spinner, alternated in one run).

The host and the floor (and everything they start) run on CPUs of their own (--cpus, by default
the last two), the rest of the benchmark on the others. The idle figures count every process
and thread of the tree, those that end inside the window too (the sampler's /bin/ps and its
guard): each side runs in a control group of its own, whose CPU time the kernel keeps, and perf
records its context switches (bench/tree_meter.py; as root, with cgroup v2 and perf, else only
threads alive at both ends are counted, as the output then says). The host's figures are also
shown apart from the sampler's runs of /bin/ps, which are counted on lines of their own.
get_bootstrap and an unknown command are timed in alternating blocks, so each pair of blocks
sees one machine state.

Prints the load average at the start of each section and at the end, and ends with one table of
the figures, their ratios and the goals; nothing is asserted. With the defaults a run takes
about a quarter of an hour.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "service"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "spake2"))

from harness import (Desktop, WebDriver, WebDriverError, build_dir, free_port,  # noqa: E402
                     host_binary, pid_alive, process_name, stop_process, wait_for)
from x11 import request_close  # noqa: E402
from bench_startup import tree  # noqa: E402
from tree_meter import (Placement, TreeMeter, default_cpus, parse_cpus,  # noqa: E402
                        proc_window)
import spinner_variants  # noqa: E402

RELAY_NAME = "quellora-core"


def floor_binary():
    return os.path.join(build_dir(), "bench", "floor", "floor")


# ---- /proc readings of a process tree ----

MEMORY_FIELDS = ("anon", "pss", "uss")


def rollup_kib(pid):
    """{"anon", "pss", "uss"} of one process in KiB (zeros once it is gone): its anonymous
    memory, PSS, and private memory (Private_Clean + Private_Dirty, the USS). Anonymous memory
    is the stable figure: PSS and USS move with what else on the machine maps the same
    libraries (WebKit's above all), by tens of MiB between runs."""
    keys = {"Anonymous": "anon", "Pss": "pss", "Private_Clean": "uss", "Private_Dirty": "uss"}
    found = dict.fromkeys(MEMORY_FIELDS, 0)
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in keys:
                    found[keys[key]] += int(rest.split()[0])
    except OSError:
        pass
    return found


def tree_memory(pid):
    """The tree's memory in MiB, {"anon", "pss", "uss"}, and the same per process name
    (summed over processes of one name)."""
    total = dict.fromkeys(MEMORY_FIELDS, 0.0)
    parts = {}
    for p in tree(pid):
        mem = rollup_kib(p)
        part = parts.setdefault(process_name(p), dict.fromkeys(MEMORY_FIELDS, 0.0))
        for field in MEMORY_FIELDS:
            total[field] += mem[field] / 1024
            part[field] += mem[field] / 1024
    return total, parts


def settle(pid, quiet_ms_per_s=20, window=0.5, limit=20):
    """Waits until the tree uses less than `quiet_ms_per_s` of CPU per second over `window`,
    at most `limit` seconds (start-up work done, before a reading)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if proc_window(window, lambda: tree(pid)).cpu_ms < quiet_ms_per_s:
            return
    print("  (the tree of %d did not settle within %d s)" % (pid, limit), file=sys.stderr)


# ---- the two programs ----

def read_mark(path):
    try:
        with open(path) as f:
            text = f.read().strip()
        return int(text) if text else None
    except (OSError, ValueError):
        return None


class Subject:
    """The host or the floor, started in a desktop where `placement` puts it (and, with a
    `meter`, in that meter's control group); knows when its page's first command came."""

    def __init__(self, desk, kind, placement=None, meter=None):
        self.desk = desk
        self.kind = kind
        self.meter = meter
        self.mark = os.path.join(desk.root, "%s-first-command" % kind)
        if os.path.exists(self.mark):
            os.remove(self.mark)
        kw = placement.popen_kw(meter) if placement else {}
        self.started = time.monotonic_ns()
        if kind == "host":
            desk.env["TAMBRIX_TEST_FIRST_COMMAND"] = self.mark
            self.proc = desk._spawn([host_binary()], "host.log", **kw)
        else:
            self.proc = desk._spawn([floor_binary(), self.mark], "floor.log", **kw)

    def startup_ms(self):
        stamp = wait_for(lambda: self.proc.poll() is None and read_mark(self.mark) or
                         (self.proc.poll() is not None and -1),
                         interval=0.01, what="the %s's first command" % self.kind)
        if stamp == -1:
            raise RuntimeError("the %s ended: %s" % (self.kind, self.desk.read_log(
                "host.log" if self.kind == "host" else "floor.log")))
        return (stamp - self.started) / 1e6

    def hide(self):
        wid = wait_for(lambda: self.desk.main_window(self.proc.pid), what="the window")
        wait_for(lambda: self.desk.is_viewable(wid), what="the window shown")
        request_close(self.desk.display, wid)
        wait_for(lambda: not self.desk.is_viewable(wid), what="the window hidden")

    def stop(self):
        pids = tree(self.proc.pid)
        stop_process(self.proc)
        self.desk.procs.remove(self.proc)
        wait_for(lambda: not any(pid_alive(p) for p in pids), what="the %s's tree to end" % self.kind)
        if self.meter is not None:
            wait_for(lambda: not self.meter.members(), what="the %s's group to empty" % self.kind)
            self.meter.close()


def startup_runs(runs, placement, warm_up=1):
    """Fresh desktop and HOME per start; host and floor alternate which goes first. The first
    `warm_up` pairs are not counted: they bring the programs' files into the page cache."""
    results = {"host": [], "floor": []}
    for run in range(-warm_up, runs):
        for kind in (("host", "floor") if run % 2 == 0 else ("floor", "host")):
            with Desktop(tray=True) as desk:
                subject = Subject(desk, kind, placement)
                started = subject.startup_ms()
                if run >= 0:
                    results[kind].append(started)
                subject.stop()
    return results


# ---- a signed-in, paired host ----

def pair(service, desk):
    """Signs the desktop in and pairs a first client, as the first-pairing test does, then lets
    the host end; the HOME then holds a paired state whose Relay connects to `service`."""
    import spake2_p256
    os.makedirs(os.path.dirname(desk.config_path()), exist_ok=True)
    work = os.path.join(desk.home, "work")
    os.makedirs(work, exist_ok=True)
    with open(desk.config_path(), "w") as f:
        json.dump({"server_url": service.origin, "device_id": "dev_" + "a" * 32,
                   "adapter": "codex", "default_provider": "codex", "workspace": work,
                   "browser_ids": []}, f)
    with WebDriver(desk) as wd:
        host = wd.host_pid()
        wd.wait_script("return document.getElementById('login-view')?.classList.contains("
                       "'is-hidden') === false;", "the sign-in view")
        wd.execute("document.getElementById('login-button').click();")
        wd.wait_script("return document.getElementById('pairing-code').textContent !== '';",
                       "the pairing code", timeout=120)
        code = wd.execute("return document.getElementById('pairing-code').textContent;")
        with service.state.lock:
            (pairing_id, record), = service.state.pairings.items()
            share = record["initiator_share"]
        answer = spake2_p256.respond(pairing_id, code, share)
        with service.state.lock:
            record.update(status="responded", responder_share=answer["responder_share"],
                          responder_confirm=answer["responder_confirm"],
                          browser_id="web_" + "1" * 32)
        wd.wait_script("return document.getElementById('status-card')?.dataset.tone === "
                       "'success';", "the Relay connected", timeout=120)
    wait_for(lambda: not pid_alive(host), what="the pairing host's end")


def paired_startup_runs(runs, placement, warm_up=1):
    """Start-ups alone in one signed-in, paired HOME; host and floor alternate which goes
    first, and each side's tree settles (the host's Relay stand-in started) before its stop.
    The first `warm_up` pairs are not counted."""
    from test_service import TestService
    results = {"host": [], "floor": []}
    with TestService() as service, Desktop(tray=True) as desk:
        pair(service, desk)
        for run in range(-warm_up, runs):
            for kind in (("host", "floor") if run % 2 == 0 else ("floor", "host")):
                subject = Subject(desk, kind, placement)
                started = subject.startup_ms()
                if run >= 0:
                    results[kind].append(started)
                if kind == "host":
                    wait_for(lambda: any(process_name(p) == RELAY_NAME
                                         for p in tree(subject.proc.pid)),
                             what="the Relay stand-in")
                settle(subject.proc.pid)
                subject.stop()
    return results


# What the performance sampler's run of /bin/ps costs, counted on a line of its own: the program
# and the guard of its group (short-lived), the program that forks the guards, and the
# sampler's own thread.
SAMPLER_PARTS = ("ps/", "quellora-guard/", "quellora/relay-perf")


def idle_reading(subject, seconds):
    """The idle window of one side: {"cpu", "wakeups", "threads"} for the whole tree,
    "wake_parts" (per thread), "complete" (short-lived members counted), and for the host the
    sampler's share ("sampler_cpu", "sampler_wakeups", "sampler_runs") and the rest."""
    pids = lambda: tree(subject.proc.pid)  # noqa: E731
    reading = (subject.meter.window(seconds, pids) if subject.meter else proc_window(seconds, pids))
    row = {"cpu": reading.cpu_ms, "wakeups": reading.wakeups, "threads": reading.thread_count,
           "complete": reading.complete,
           "wake_parts": {label: w for label, (w, _) in reading.threads.items() if w > 0}}
    wake, cpu = reading.part(SAMPLER_PARTS) if subject.kind == "host" else (0.0, 0.0)
    row["sampler_wakeups"], row["sampler_cpu"] = wake, cpu
    row["sampler_runs"] = reading.processes.get("ps", 0)
    row["rest_wakeups"], row["rest_cpu"] = reading.wakeups - wake, reading.cpu_ms - cpu
    return row


def memory_runs(runs, idle_seconds, paired, hidden_wait, placement):
    """Per run and side: start-up, the tree's memory shown and hidden (and per process, shown),
    then its idle rates hidden (in a control group of its own when it can have one, so what
    ends inside the window is counted); and `trayer` alone."""
    from test_service import TestService
    rows = {"host": [], "floor": [], "trayer": []}
    with TestService() as service, Desktop(tray=True) as desk:
        if paired:
            pair(service, desk)
        trayer = next(p for p in desk.procs if os.path.basename(p.args[0]) == "trayer")
        for run in range(runs):
            for kind in (("host", "floor") if run % 2 == 0 else ("floor", "host")):
                meter = TreeMeter("%s-%d" % (kind, run))
                if meter.reason is not None:
                    print("  (idle figures without short-lived processes: %s)" % meter.reason,
                          file=sys.stderr)
                    meter = None
                subject = Subject(desk, kind, placement, meter)
                row = {"startup": subject.startup_ms()}
                if kind == "host" and paired:
                    wait_for(lambda: any(process_name(p) == RELAY_NAME
                                         for p in tree(subject.proc.pid)),
                             what="the Relay stand-in")
                settle(subject.proc.pid)
                row["shown"], row["parts"] = tree_memory(subject.proc.pid)
                subject.hide()
                settle(subject.proc.pid)
                row["hidden"], _ = tree_memory(subject.proc.pid)
                # WebKit cleans up after a page some seconds after it is hidden (a garbage
                # collection on every helper thread, once); the idle window starts after it.
                time.sleep(hidden_wait)
                row.update(idle_reading(subject, idle_seconds))
                rows[kind].append(row)
                subject.stop()
            if run == 0:
                alone = proc_window(idle_seconds, lambda: tree(trayer.pid))
                rows["trayer"].append({"cpu": alone.cpu_ms, "wakeups": alone.wakeups,
                                       "threads": alone.thread_count})
    return rows


# ---- the page's animations while shown ----

# The service holds these requests past the host's one-shot limit: the Relay stand-in never
# connects, and the page keeps its client list's loading spinner until the list request runs
# into that limit (about 30 s).
HELD_PATHS = ("/api/instance", "/api/relay/browsers")
# WebKit works for some seconds at full frame rate after the page first lays out and scrolls.
ANIMATION_LEAD_IN = 6.0


def tree_cpu(pid, seconds):
    """The tree's CPU (ms/s) over `seconds`, its threads alive at both ends."""
    return proc_window(seconds, lambda: tree(pid)).cpu_ms


def steady(pid, limit=8.0):
    """Waits until two one-second readings of the tree's CPU agree (within 30 % or 15 ms/s),
    at most `limit` seconds: the start-up's own bursts are over, and what is left runs on."""
    deadline = time.monotonic() + limit
    last = tree_cpu(pid, 1.0)
    while time.monotonic() < deadline:
        now = tree_cpu(pid, 1.0)
        if abs(now - last) <= max(15.0, 0.3 * max(now, last)):
            return
        last = now


def variant_run(desk, placement, name, list_requested, seconds):
    """One host start with the spinner turned by `name`: the tree's CPU (ms/s), or None when
    the run does not count (said why). Returns once the host's tree has ended, so the next
    start is a first launch again."""
    pids = []
    try:
        with PlacedWebDriver(desk, placement.popen_kw()) as wd:
            pid = wd.host_pid()
            pids = tree(pid)
            wait_for(list_requested, what="the client list's request")
            time.sleep(ANIMATION_LEAD_IN)
            if not spinner_variants.take_over(wd, name):
                print("  (%s: no spinner shown)" % name, flush=True)
                return None
            steady(pid)
            pids = tree(pid)
            cpu = tree_cpu(pid, seconds)
            if not spinner_variants.still_ours(wd, name):
                print("  (%s: the page drew its own spinner again)" % name, flush=True)
                return None
            return cpu
    finally:
        try:
            wait_for(lambda: not any(pid_alive(p) for p in pids), what="the host's tree to end")
        except TimeoutError:
            for p in pids:
                if pid_alive(p):
                    os.kill(p, signal.SIGKILL)


def animation_runs(runs, seconds, variants, placement):
    """Per round, one host start per spinner variant (bench/spinner_variants.py), their order
    reversed every other round so that each pair sees the same machine: the host started by
    WebKitWebDriver with its window shown, in a paired HOME whose Relay never connects. Once the
    client list's spinner shows and WebKit's first busy seconds are over, the variant takes the
    spinner over and the tree's CPU (ms/s) is read over `seconds` once it runs steadily.
    Answers {variant: [ms/s per round]}; a round whose variant did not hold (the page drew its
    own spinner again) is left out and said."""
    from test_service import TestService
    rows = {name: [] for name in variants}
    with TestService() as service, Desktop(tray=True) as desk:
        pair(service, desk)
        with service.state.lock:
            for path in HELD_PATHS:
                service.state.behaviours[path] = {"delay_ms": 120000}
        for run in range(runs):
            for name in (variants if run % 2 == 0 else list(reversed(variants))):
                with service.state.lock:
                    before = len(service.state.requests)

                def list_requested():
                    with service.state.lock:
                        return any(r["path"] == HELD_PATHS[1]
                                   for r in service.state.requests[before:])

                try:
                    cpu = variant_run(desk, placement, name, list_requested, seconds)
                except (OSError, RuntimeError, TimeoutError, WebDriverError) as e:
                    print("  (%s, round %d failed: %s)" % (name, run, e), flush=True)
                    continue
                if cpu is not None:
                    rows[name].append(cpu)
                    print("  %s, round %d: %.1f ms/s, %s" % (name, run, cpu, load_text()),
                          flush=True)
    return rows


# ---- the others ----

def relay_figures():
    binary = os.path.join(build_dir(), "bench", "relay", "relay_bench")
    if not os.path.exists(binary):
        return None
    out = subprocess.run([binary, "--benchmark_format=json"], capture_output=True, check=True,
                         timeout=1800).stdout.decode()
    return json.loads(out)["benchmarks"]


def median(values):
    return statistics.median(values)


def spread(values):
    """A figure's runs as "median (lowest-highest)"."""
    values = list(values)
    if not values:
        return ""
    if len(values) == 1:
        return "%.2f" % values[0]
    return "%.2f (%.2f-%.2f)" % (median(values), min(values), max(values))


def ratio_row(table, name, host, reference, goal):
    """One figure: the host's runs against the reference's (a list, or None), the ratio of their
    medians and the goal."""
    host = list(host)
    reference = list(reference) if reference is not None else None
    # trayer alone may not wake at all: no ratio then.
    ref = median(reference) if reference else None
    ratio = median(host) / ref if ref else None
    met = "" if goal is None or ratio is None else ("met" if ratio <= goal else "missed")
    table.append((name, spread(host), spread(reference) if reference else "", ratio,
                  "<= %.2fx" % goal if goal else "", met))


# ---- get_bootstrap against an unknown command ----

# Blocks of calls of each command in turn (the order swapped every round), after a warm-up;
# each block's milliseconds per call. A round's two blocks run within a few milliseconds of
# each other, so their ratio sees one machine state, whatever the load does between rounds.
BOOTSTRAP_BLOCKS = """
const [commands, rounds, calls, done] = arguments;
const call = (cmd) => window.webkit.messageHandlers.quellora.postMessage(
    JSON.stringify({cmd, args: {}})).catch(() => null);
(async () => {
  for (const cmd of commands) for (let i = 0; i < 50; i++) await call(cmd);
  const times = Object.fromEntries(commands.map((cmd) => [cmd, []]));
  for (let r = 0; r < rounds; r++) {
    for (const cmd of r % 2 ? [...commands].reverse() : commands) {
      const start = performance.now();
      for (let i = 0; i < calls; i++) await call(cmd);
      times[cmd].push((performance.now() - start) / calls);
    }
  }
  done(times);
})();
"""


class PlacedWebDriver(WebDriver):
    """A driver (and so the host it starts) started where the benchmark's placement says."""

    def __init__(self, desktop, popen_kw):
        self.popen_kw = popen_kw
        super().__init__(desktop)

    def _spawn_driver(self):
        self.port = free_port()
        self.driver = self.desktop._spawn(["WebKitWebDriver", "--port=%d" % self.port],
                                          "webdriver.log", **self.popen_kw)
        self.base = "http://127.0.0.1:%d" % self.port


def bootstrap_runs(runs, placement, rounds=20, calls=250):
    """In a signed-in, paired HOME whose Relay stand-in is connected (so the answer carries the
    Relay's status and log), per host run `rounds` pairs of blocks: milliseconds per call of an
    unknown command and of get_bootstrap, and their ratio per round. The page's clock counts
    whole milliseconds, so a block is long (250 calls, some 50 to 100 ms) for its time to be
    read to a few microseconds a call."""
    from test_service import TestService
    from test_display_loss import pair as pair_cheaply
    out = {"unknown": [], "bootstrap": [], "ratio": []}
    with TestService() as service, Desktop(tray=True) as desk:
        pair_cheaply(desk, service.origin)
        for _ in range(runs):
            with PlacedWebDriver(desk, placement.popen_kw()) as wd:
                wait_for(lambda: "ok" in wd.call_host("get_bootstrap"), what="the host's answer")
                times = wd.execute_async(BOOTSTRAP_BLOCKS, ["no_such_command", "get_bootstrap"],
                                         rounds, calls, timeout=600)
            unknown, bootstrap = times["no_such_command"], times["get_bootstrap"]
            out["unknown"] += unknown
            out["bootstrap"] += bootstrap
            out["ratio"] += [b / u for u, b in zip(unknown, bootstrap) if u > 0]
    return out


def print_parts(rows):
    """The shown tree per process: anonymous, PSS and USS in MiB, medians."""
    for kind in ("host", "floor"):
        names = sorted({name for row in rows[kind] for name in row["parts"]})
        cells = []
        for name in names:
            med = {f: median(row["parts"].get(name, {}).get(f, 0) for row in rows[kind])
                   for f in MEMORY_FIELDS}
            cells.append("%s %.1f / %.1f / %.1f" % (name, med["anon"], med["pss"], med["uss"]))
        print("%s tree, window shown, anonymous / PSS / USS MiB: %s" % (kind, "; ".join(cells)))


def print_wake_parts(rows):
    """The hidden idle wake-ups per thread (medians per second, a run without the thread
    counting zero), the busiest first: where a gap to the floor comes from."""
    for kind in ("host", "floor"):
        labels = {label for row in rows[kind] for label in row["wake_parts"]}
        med = sorted(((median(row["wake_parts"].get(label, 0) for row in rows[kind]), label)
                      for label in labels), reverse=True)
        print("%s tree, hidden, wake-ups per second by thread: %s" % (kind, "; ".join(
            "%s %.2f" % (label, value) for value, label in med if value >= 0.05)))


def load_text():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def memory_section(args, table, placement):
    rows = memory_runs(args.runs, args.idle_seconds, not args.unpaired, args.hidden_wait,
                       placement)

    def col(kind, key, field=None):
        return [r[key][field] if field else r[key] for r in rows[kind]]

    for kind in ("host", "floor"):
        print("start-up, %s, %s (ms): %s" % (
            "signed out" if args.unpaired else "paired", kind,
            " ".join("%.0f" % r["startup"] for r in rows[kind])), flush=True)
    ratio_row(table, "start-up to first command, %s (ms)" % (
        "signed out" if args.unpaired else "paired"), col("host", "startup"),
        col("floor", "startup"), 1.10)
    # Each row: the host's column against the floor's same column.
    side_by_side = (
        ("anonymous memory of the tree, shown (MiB)", "shown", "anon", 1.10),
        ("anonymous memory of the tree, hidden (MiB)", "hidden", "anon", 1.10),
        ("PSS of the tree, shown (MiB)", "shown", "pss", None),
        ("PSS of the tree, hidden (MiB)", "hidden", "pss", None),
        ("USS of the tree, shown (MiB)", "shown", "uss", None),
        ("USS of the tree, hidden (MiB)", "hidden", "uss", None),
    )
    for name, key, field, goal in side_by_side:
        ratio_row(table, name, col("host", key, field), col("floor", key, field), goal)
    # Idle, hidden: the whole tree, short-lived processes included where the meter can count
    # them; then apart from the performance sampler's runs of /bin/ps, which the floor does not
    # make, and those runs on a line of their own.
    ratio_row(table, "idle CPU hidden, whole tree (ms/s)", col("host", "cpu"),
              col("floor", "cpu"), None)
    ratio_row(table, "idle CPU hidden, apart from /bin/ps runs (ms/s)", col("host", "rest_cpu"),
              col("floor", "cpu"), 1.30)
    ratio_row(table, "  of it the sampler's /bin/ps runs (ms/s)", col("host", "sampler_cpu"),
              None, None)
    ratio_row(table, "idle wake-ups hidden, whole tree (/s)", col("host", "wakeups"),
              col("floor", "wakeups"), None)
    ratio_row(table, "idle wake-ups hidden, apart from /bin/ps runs (/s)",
              col("host", "rest_wakeups"), col("floor", "wakeups"), 1.30)
    ratio_row(table, "  of it the sampler's /bin/ps runs (/s)", col("host", "sampler_wakeups"),
              None, None)
    ratio_row(table, "  /bin/ps runs in the window", col("host", "sampler_runs"), None, None)
    ratio_row(table, "threads, hidden", col("host", "threads"), col("floor", "threads"), None)
    ratio_row(table, "idle CPU hidden, vs trayer (ms/s)", col("host", "cpu"),
              col("trayer", "cpu"), None)
    ratio_row(table, "idle wake-ups hidden, vs trayer (/s)", col("host", "wakeups"),
              col("trayer", "wakeups"), None)
    if not all(r["complete"] for kind in ("host", "floor") for r in rows[kind]):
        print("note: the idle figures count only threads alive at both ends of the window")
    print_parts(rows)
    print_wake_parts(rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=45,
                        help="the idle window; the sampler runs /bin/ps every 15 s")
    parser.add_argument("--hidden-wait", type=float, default=30,
                        help="seconds between hiding the window and the idle window (past the "
                             "garbage collections that follow start-up and hiding)")
    parser.add_argument("--cpus", default=default_cpus(),
                        help="CPUs for the host and the floor alone, e.g. 6,7 (empty: none)")
    parser.add_argument("--warm-up", type=int, default=1,
                        help="start-up pairs run first and not counted")
    parser.add_argument("--only", nargs="*",
                        default=["startup", "memory", "bootstrap", "relay", "scrypt"])
    parser.add_argument("--spinner", nargs="+", default=["page", "still"],
                        type=lambda v: spinner_variants.parse(v) and v,
                        help="animations: the ways to turn the spinner, alternated in each "
                             "round (bench/spinner_variants.py), e.g. page timer:8 css:0")
    parser.add_argument("--animation-seconds", type=float, default=8.0,
                        help="animations: the window read per start")
    parser.add_argument("--unpaired", action="store_true",
                        help="measure memory with the host signed out (no Relay)")
    args = parser.parse_args()
    table = []
    load_before = os.getloadavg()
    began = time.monotonic()
    placement = Placement(parse_cpus(args.cpus))
    print("load average (1, 5, 15 min) at the start %.1f %.1f %.1f, on %d cores; %s" % (
        *load_before, os.cpu_count(), placement.describe()), flush=True)

    for section, measure, label in (("startup", startup_runs, "fresh HOME"),
                                    ("startup-paired", paired_startup_runs, "alone, paired")):
        if section not in args.only:
            continue
        print("%s: %s" % (section, load_text()), flush=True)
        starts = measure(args.runs, placement, args.warm_up)
        for kind in ("host", "floor"):
            print("start-up, %s, %s (ms): %s" % (
                label, kind, " ".join("%.0f" % v for v in starts[kind])), flush=True)
        ratio_row(table, "start-up to first command, %s (ms)" % label,
                  starts["host"], starts["floor"], 1.10)

    if "memory" in args.only:
        print("memory and idle: %s" % load_text(), flush=True)
        memory_section(args, table, placement)

    if "animations" in args.only:
        print("animations: %s" % load_text(), flush=True)
        rows = animation_runs(args.runs, args.animation_seconds, args.spinner, placement)
        for name, values in rows.items():
            goal = "" if name == "still" else "< 100"
            met = "" if not goal or not values else ("met" if median(values) < 100 else "missed")
            table.append(("tree CPU, window shown, spinner %s (ms/s)" % name, spread(values), "",
                          None, goal, met))
    if "bootstrap" in args.only:
        print("bootstrap: %s" % load_text(), flush=True)
        boot = bootstrap_runs(args.runs, placement)
        ratio_row(table, "get_bootstrap, paired, vs unknown command (ms)", boot["bootstrap"],
                  boot["unknown"], 1.5)
        print("get_bootstrap against an unknown command, per round of blocks: ratio %s, "
              "quartiles %s" % (spread(boot["ratio"]), " ".join(
                  "%.2f" % q for q in statistics.quantiles(boot["ratio"], n=4))), flush=True)

    if "scrypt" in args.only:
        print("scrypt: %s" % load_text(), flush=True)
        from bench_pairing import page_runs
        page, native, ratio, gap = page_runs(args.runs)
        table.append(("pairing scrypt, web view vs native (ms)", "%.2f" % page, "%.2f" % native,
                      ratio, "<= 1.50x", "met" if ratio <= 1.5 else "missed"))
        table.append(("longest page block while pairing starts (ms)", "%.2f" % gap, "", None,
                      "", ""))

    relay = None
    if "relay" in args.only:
        print("relay: %s" % load_text(), flush=True)
        relay = relay_figures()
        from bench_relay_lines import relay_line_runs
        rates = [r / 1e6 for r in relay_line_runs(args.runs, popen_kw=placement.popen_kw())]
        table.append(("Relay lines through the host, flat out (M/s)", spread(rates), "", None,
                      ">= 3", "met" if median(rates) >= 3 else "missed"))

    load_after = os.getloadavg()
    print()
    print("%-52s %24s %24s %7s %9s %6s" % (
        "figure (median (lowest-highest) of %d runs)" % args.runs, "host", "reference", "ratio",
        "goal", ""))
    for name, host, reference, ratio, goal, met in table:
        print("%-52s %24s %24s %7s %9s %6s" % (
            name, host, reference, "" if ratio is None else "%.2fx" % ratio, goal, met))
    if relay:
        print()
        print("Relay supervision (build/bench/relay/relay_bench):")
        for b in relay:
            extra = ""
            if "items_per_second" in b:
                extra = "  %.0f lines/s" % b["items_per_second"]
            print("  %-44s %12.3f %s%s" % (b["name"], b["real_time"], b["time_unit"], extra))
    print()
    print("load average (1, 5, 15 min) %.1f %.1f %.1f at the start, %.1f %.1f %.1f at the end, "
          "on %d cores; %.0f s in all" % (*load_before, *load_after, os.cpu_count(),
                                         time.monotonic() - began))


if __name__ == "__main__":
    main()
