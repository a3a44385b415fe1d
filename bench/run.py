"""Benchmarks (not tests): the host's costs side by side with the floor, a bare WebKitGTK window
(bench/floor), in the same run. Runs alternate between the host and the floor, and each figure
is the median of the runs, so both sides see the same machine load.

    python3 bench/run.py [--runs N] [--idle-seconds S] [--only NAME ...]

Needs a build (QUELLORA_BUILD_DIR, default build/) with the targets quellora, quellora_core,
floor and relay_bench. Sections (--only): startup, memory (PSS and private memory shown and
hidden, then idle CPU and wake-ups, with the host signed in, paired and its Relay stand-in
running against the test service), bootstrap, relay, scrypt. Ends with one table of the
figures, their ratios and the goals; nothing is asserted.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "service"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "spake2"))

from harness import (Desktop, WebDriver, build_dir, pid_alive,  # noqa: E402
                     process_name, stop_process, wait_for)
from x11 import request_close  # noqa: E402
from bench_startup import tree  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
RELAY_NAME = "quellora-core"


def floor_binary():
    return os.path.join(build_dir(), "bench", "floor", "floor")


# ---- /proc readings of a process tree ----

def rollup_kib(pid):
    """Pss, Pss_Anon and private memory (Private_Clean + Private_Dirty) of one process, KiB
    (zero once it is gone)."""
    found = {"Pss": 0, "Pss_Anon": 0, "Private_Clean": 0, "Private_Dirty": 0}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in found:
                    found[key] = int(rest.split()[0])
    except OSError:
        pass
    return found["Pss"], found["Pss_Anon"], found["Private_Clean"] + found["Private_Dirty"]


def tree_pss(pid):
    """(PSS, anonymous PSS) of the whole tree in MiB, {process name: (PSS, anonymous)}, and the
    tree's private memory in MiB: unlike PSS it does not move with what other programs on the
    machine map."""
    parts = {}
    private = 0
    for p in tree(pid):
        pss, anon, own = rollup_kib(p)
        private += own / 1024
        name = process_name(p)
        old = parts.get(name, (0, 0))
        parts[name] = (old[0] + pss / 1024, old[1] + anon / 1024)
    return (sum(v[0] for v in parts.values()), sum(v[1] for v in parts.values()), parts,
            private)


def thread_counters(pid):
    """{thread id: (CPU ticks, context switches)} of every thread of the process."""
    found = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            switches = 0
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            found[(pid, tid)] = (int(fields[11]) + int(fields[12]), switches)
        except OSError:
            pass
    return found


def tree_counters(pid):
    found = {}
    for p in tree(pid):
        found.update(thread_counters(p))
    return found


def idle_rates(pid, seconds):
    """CPU milliseconds per second and context switches (wake-ups) per second of every thread
    of the tree over `seconds` (threads present at both ends), and its thread count."""
    before = tree_counters(pid)
    start = time.monotonic()
    time.sleep(seconds)
    after = tree_counters(pid)
    elapsed = time.monotonic() - start
    common = before.keys() & after.keys()
    ticks = sum(after[t][0] - before[t][0] for t in common)
    switches = sum(after[t][1] - before[t][1] for t in common)
    return ticks * 1000 / CLOCK_TICKS / elapsed, switches / elapsed, len(after)


def settle(pid, quiet_ms_per_s=20, window=0.5, limit=20):
    """Waits until the tree uses less than `quiet_ms_per_s` of CPU per second over `window`,
    at most `limit` seconds (start-up work done, before a reading)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if idle_rates(pid, window)[0] < quiet_ms_per_s:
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
    """The host or the floor, started in a desktop; knows when its page's first command came."""

    def __init__(self, desk, kind):
        self.desk = desk
        self.kind = kind
        self.mark = os.path.join(desk.root, "%s-first-command" % kind)
        if os.path.exists(self.mark):
            os.remove(self.mark)
        self.started = time.monotonic_ns()
        if kind == "host":
            desk.env["TAMBRIX_TEST_FIRST_COMMAND"] = self.mark
            self.proc = desk.start_host()
        else:
            self.proc = desk._spawn([floor_binary(), self.mark], "floor.log")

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


def startup_runs(runs):
    """Fresh desktop and HOME per start; host and floor alternate which goes first."""
    results = {"host": [], "floor": []}
    for run in range(runs):
        for kind in (("host", "floor") if run % 2 == 0 else ("floor", "host")):
            with Desktop(tray=True) as desk:
                subject = Subject(desk, kind)
                results[kind].append(subject.startup_ms())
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


def memory_runs(runs, idle_seconds, paired):
    """PSS of each tree shown and hidden, then its idle rates hidden; and `trayer` alone."""
    from test_service import TestService
    rows = {"host": [], "floor": [], "trayer": []}
    names = {}
    with TestService() as service, Desktop(tray=True) as desk:
        if paired:
            pair(service, desk)
        trayer = next(p for p in desk.procs if os.path.basename(p.args[0]) == "trayer")
        for run in range(runs):
            for kind in (("host", "floor") if run % 2 == 0 else ("floor", "host")):
                subject = Subject(desk, kind)
                startup = subject.startup_ms()
                if kind == "host" and paired:
                    wait_for(lambda: any(process_name(p) == RELAY_NAME
                                         for p in tree(subject.proc.pid)),
                             what="the Relay stand-in")
                settle(subject.proc.pid)
                shown, shown_anon, parts, shown_private = tree_pss(subject.proc.pid)
                for name, value in parts.items():
                    names.setdefault(kind, {}).setdefault(name, []).append(value)
                subject.hide()
                settle(subject.proc.pid)
                hidden, hidden_anon, _, hidden_private = tree_pss(subject.proc.pid)
                cpu, wakeups, threads = idle_rates(subject.proc.pid, idle_seconds)
                rows[kind].append((startup, shown, shown_anon, hidden, hidden_anon, cpu, wakeups,
                                   threads, shown_private, hidden_private))
                subject.stop()
            cpu, wakeups, threads = idle_rates(trayer.pid, idle_seconds)
            rows["trayer"].append((cpu, wakeups, threads))
    return rows, names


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


def ratio_row(table, name, host, reference, goal):
    # trayer alone may not wake at all: no ratio then.
    ratio = host / reference if reference else None
    met = "" if goal is None or ratio is None else ("met" if ratio <= goal else "missed")
    table.append((name, host, reference, ratio, "<= %.2fx" % goal if goal else "", met))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--only", nargs="*",
                        default=["startup", "memory", "bootstrap", "relay", "scrypt"])
    parser.add_argument("--unpaired", action="store_true",
                        help="measure memory with the host signed out (no Relay)")
    args = parser.parse_args()
    table = []
    load_before = os.getloadavg()

    if "startup" in args.only:
        starts = startup_runs(args.runs)
        ratio_row(table, "start-up to first command, first launch (ms)",
                  median(starts["host"]), median(starts["floor"]), 1.10)

    if "memory" in args.only:
        rows, names = memory_runs(args.runs, args.idle_seconds, not args.unpaired)
        col = lambda kind, i: median(r[i] for r in rows[kind])  # noqa: E731
        ratio_row(table, "start-up to first command, %s (ms)" % (
            "signed out" if args.unpaired else "paired"), col("host", 0), col("floor", 0), 1.10)
        # Each row: the host's column against the floor's same column.
        side_by_side = (
            ("PSS of the tree, window shown (MiB)", 1, 1.05),
            ("PSS of the tree, window hidden (MiB)", 3, 1.05),
            ("anonymous PSS, window shown (MiB)", 2, None),
            ("anonymous PSS, window hidden (MiB)", 4, None),
            ("private memory of the tree, shown (MiB)", 8, None),
            ("private memory of the tree, hidden (MiB)", 9, None),
            ("idle CPU hidden, vs floor (ms/s)", 5, None),
            ("idle wake-ups hidden, vs floor (/s)", 6, None),
            ("threads, hidden, vs floor", 7, None),
        )
        for name, i, goal in side_by_side:
            ratio_row(table, name, col("host", i), col("floor", i), goal)
        own = {kind: median(v[0] for v in names.get(kind, {}).get(program, [(0, 0)]))
               for kind, program in (("host", "quellora"), ("floor", "floor"))}
        ratio_row(table, "PSS of the program's own process, shown (MiB)", own["host"],
                  own["floor"], None)
        ratio_row(table, "idle CPU hidden, vs trayer (ms/s)", col("host", 5), col("trayer", 0),
                  None)
        ratio_row(table, "idle wake-ups hidden, vs trayer (/s)", col("host", 6),
                  col("trayer", 1), None)
        for kind in ("host", "floor"):
            print("%s tree, window shown, PSS (anonymous) MiB: %s" % (kind, ", ".join(
                "%s %.1f (%.1f)" % (name, median(v[0] for v in values),
                                    median(v[1] for v in values))
                for name, values in sorted(names.get(kind, {}).items()))))

    if "bootstrap" in args.only:
        from bench_startup import bootstrap_run
        runs = [bootstrap_run(500) for _ in range(args.runs)]
        ratio_row(table, "get_bootstrap vs unknown command (ms)", median(r[0] for r in runs),
                  median(r[1] for r in runs), 3.0)

    if "scrypt" in args.only:
        from bench_pairing import page_runs
        page, native, ratio, gap = page_runs(args.runs)
        table.append(("pairing scrypt, web view vs native (ms)", page, native, ratio, "<= 1.50x",
                      "met" if ratio <= 1.5 else "missed"))
        table.append(("longest page block while pairing starts (ms)", gap, None, None, "", ""))

    relay = relay_figures() if "relay" in args.only else None

    load_after = os.getloadavg()
    print()
    print("%-46s %10s %10s %7s %9s %6s" % ("figure (median of %d runs)" % args.runs, "host",
                                            "reference", "ratio", "goal", ""))
    for name, host, reference, ratio, goal, met in table:
        print("%-46s %10.2f %10s %7s %9s %6s" % (
            name, host, "" if reference is None else "%.2f" % reference,
            "" if ratio is None else "%.2fx" % ratio, goal, met))
    if relay:
        print()
        print("Relay supervision (build/bench/relay/relay_bench):")
        for b in relay:
            extra = ""
            if "items_per_second" in b:
                extra = "  %.0f lines/s" % b["items_per_second"]
            print("  %-44s %12.3f %s%s" % (b["name"], b["real_time"], b["time_unit"], extra))
    print()
    print("load average (1, 5, 15 min) %.1f %.1f %.1f before, %.1f %.1f %.1f after, on %d cores"
          % (*load_before, *load_after, os.cpu_count()))


if __name__ == "__main__":
    main()
