"""Benchmarks (not tests): the host's costs side by side with the floor, a bare WebKitGTK window
(bench/floor), in the same run. Runs alternate between the host and the floor, and each figure
is the median of the runs, so both sides see the same machine load.

    python3 bench/run.py [--runs N] [--idle-seconds S] [--only NAME ...]

Needs a build (QUELLORA_BUILD_DIR, default build/) with the targets quellora, quellora_core,
floor and relay_bench. Sections (--only): startup, memory (anonymous memory, PSS and USS of
the tree shown and hidden, and per process; then idle CPU and wake-ups, with the host signed
in, paired and its Relay stand-in running against the test service), bootstrap, relay,
scrypt; and, not among the defaults, startup-paired (start-ups alone in one signed-in, paired
HOME) and animations (the tree's CPU with the window shown while the page's spinner turns).
Prints the load average at the start and the end, and ends with one table of the figures,
their ratios and the goals; nothing is asserted. With the defaults a run takes about
ten minutes.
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


def thread_counters(pid):
    """{(pid, thread id): (CPU nanoseconds, context switches, thread name)} of every thread of
    the process."""
    found = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for tid in tids:
        try:
            # schedstat counts CPU time in nanoseconds; stat's clock ticks are too coarse for
            # a process that is nearly idle.
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                cpu_ns = int(f.read().split()[0])
            switches = 0
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            found[(pid, tid)] = (cpu_ns, switches, name)
        except (OSError, ValueError, IndexError):
            pass
    return found


def tree_counters(pid):
    found = {}
    for p in tree(pid):
        found.update(thread_counters(p))
    return found


def thread_label(pid, tid, name):
    """"process/thread" by name; a process's first thread is "main" (WebKit's processes give
    their main and unnamed threads the same name)."""
    return "%s/%s" % (process_name(pid), "main" if str(pid) == tid else name)


def idle_rates(pid, seconds, parts=None):
    """CPU milliseconds per second and context switches (wake-ups) per second of every thread
    of the tree over `seconds`, and its thread count. A thread born inside the window counts
    from zero (WebKit starts its garbage collector's helpers on demand); one that ended inside
    it cannot be read any more and is missed. With `parts` (a dict), adds each thread's
    wake-ups per second to it under `thread_label`."""
    before = tree_counters(pid)
    start = time.monotonic()
    time.sleep(seconds)
    after = tree_counters(pid)
    elapsed = time.monotonic() - start
    cpu_ns = switches = 0
    for key, (cpu, count, name) in after.items():
        cpu0, count0, _ = before.get(key, (0, 0, name))
        cpu_ns += cpu - cpu0
        switches += count - count0
        if parts is not None and count > count0:
            label = thread_label(key[0], key[1], name)
            parts[label] = parts.get(label, 0) + (count - count0) / elapsed
    return cpu_ns / 1e6 / elapsed, switches / elapsed, len(after)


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


def paired_startup_runs(runs):
    """Start-ups alone in one signed-in, paired HOME; host and floor alternate which goes
    first, and each side's tree settles (the host's Relay stand-in started) before its stop."""
    from test_service import TestService
    results = {"host": [], "floor": []}
    with TestService() as service, Desktop(tray=True) as desk:
        pair(service, desk)
        for run in range(runs):
            for kind in (("host", "floor") if run % 2 == 0 else ("floor", "host")):
                subject = Subject(desk, kind)
                results[kind].append(subject.startup_ms())
                if kind == "host":
                    wait_for(lambda: any(process_name(p) == RELAY_NAME
                                         for p in tree(subject.proc.pid)),
                             what="the Relay stand-in")
                settle(subject.proc.pid)
                subject.stop()
    return results


def memory_runs(runs, idle_seconds, paired, hidden_wait):
    """Per run and side: start-up, the tree's memory shown and hidden (and per process, shown),
    then its idle rates hidden; and `trayer` alone."""
    from test_service import TestService
    rows = {"host": [], "floor": [], "trayer": []}
    with TestService() as service, Desktop(tray=True) as desk:
        if paired:
            pair(service, desk)
        trayer = next(p for p in desk.procs if os.path.basename(p.args[0]) == "trayer")
        for run in range(runs):
            for kind in (("host", "floor") if run % 2 == 0 else ("floor", "host")):
                subject = Subject(desk, kind)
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
                row["wake_parts"] = {}
                row["cpu"], row["wakeups"], row["threads"] = idle_rates(
                    subject.proc.pid, idle_seconds, row["wake_parts"])
                rows[kind].append(row)
                subject.stop()
            cpu, wakeups, threads = idle_rates(trayer.pid, idle_seconds)
            rows["trayer"].append({"cpu": cpu, "wakeups": wakeups, "threads": threads})
    return rows


# ---- the page's animations while shown ----

# The service holds these requests past the host's one-shot limit: the Relay stand-in never
# connects, and the page keeps its client list's loading spinner until the list request runs
# into that limit (about 30 s).
HELD_PATHS = ("/api/instance", "/api/relay/browsers")
# WebKit works for some seconds at full frame rate after the page first lays out and scrolls.
ANIMATION_LEAD_IN = 6.0


def steady(pid, limit=8.0):
    """Waits until two one-second readings of the tree's CPU agree (within 30 % or 15 ms/s),
    at most `limit` seconds: the start-up's own bursts are over, and what is left runs on."""
    deadline = time.monotonic() + limit
    last = idle_rates(pid, 1.0)[0]
    while time.monotonic() < deadline:
        now = idle_rates(pid, 1.0)[0]
        if abs(now - last) <= max(15.0, 0.3 * max(now, last)):
            return
        last = now


def animation_runs(runs, seconds):
    """Per run: the host started, window shown, in a paired HOME whose Relay never connects;
    the tree's CPU (ms/s) over `seconds` while the page's spinner shows (once the tree runs
    steadily), then over `seconds` again once the spinner has gone (the list request failed)
    and the tree has settled."""
    from test_service import TestService
    rows = {"moving": [], "still": []}
    with TestService() as service, Desktop(tray=True) as desk:
        pair(service, desk)
        with service.state.lock:
            for path in HELD_PATHS:
                service.state.behaviours[path] = {"delay_ms": 120000}
        for _ in range(runs):
            with service.state.lock:
                before = len(service.state.requests)

            def list_requested():
                with service.state.lock:
                    return any(r["path"] == HELD_PATHS[1]
                               for r in service.state.requests[before:])

            subject = Subject(desk, "host")
            subject.startup_ms()
            wait_for(list_requested, what="the client list's request")
            time.sleep(ANIMATION_LEAD_IN)
            steady(subject.proc.pid)
            rows["moving"].append(idle_rates(subject.proc.pid, seconds)[0])
            settle(subject.proc.pid, limit=60)
            rows["still"].append(idle_rates(subject.proc.pid, seconds)[0])
            subject.stop()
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


def ratio_row(table, name, host, reference, goal):
    # trayer alone may not wake at all: no ratio then.
    ratio = host / reference if reference else None
    met = "" if goal is None or ratio is None else ("met" if ratio <= goal else "missed")
    table.append((name, host, reference, ratio, "<= %.2fx" % goal if goal else "", met))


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--hidden-wait", type=float, default=12,
                        help="seconds between hiding the window and the idle window")
    parser.add_argument("--only", nargs="*",
                        default=["startup", "memory", "bootstrap", "relay", "scrypt"])
    parser.add_argument("--unpaired", action="store_true",
                        help="measure memory with the host signed out (no Relay)")
    args = parser.parse_args()
    table = []
    load_before = os.getloadavg()
    began = time.monotonic()
    print("load average (1, 5, 15 min) at the start %.1f %.1f %.1f, on %d cores" % (
        *load_before, os.cpu_count()), flush=True)

    for section, measure, label in (("startup", startup_runs, "fresh HOME"),
                                    ("startup-paired", paired_startup_runs, "alone, paired")):
        if section not in args.only:
            continue
        starts = measure(args.runs)
        for kind in ("host", "floor"):
            print("start-up, %s, %s (ms): %s" % (
                label, kind, " ".join("%.0f" % v for v in starts[kind])), flush=True)
        ratio_row(table, "start-up to first command, %s (ms)" % label,
                  median(starts["host"]), median(starts["floor"]), 1.10)

    if "memory" in args.only:
        rows = memory_runs(args.runs, args.idle_seconds, not args.unpaired,
                           args.hidden_wait)

        def col(kind, key, field=None):
            return median(r[key][field] if field else r[key] for r in rows[kind])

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
            ("idle CPU hidden, vs floor (ms/s)", "cpu", None, 1.30),
            ("idle wake-ups hidden, vs floor (/s)", "wakeups", None, 1.30),
            ("threads, hidden, vs floor", "threads", None, None),
        )
        for name, key, field, goal in side_by_side:
            ratio_row(table, name, col("host", key, field), col("floor", key, field), goal)
        ratio_row(table, "idle CPU hidden, vs trayer (ms/s)", col("host", "cpu"),
                  col("trayer", "cpu"), None)
        ratio_row(table, "idle wake-ups hidden, vs trayer (/s)", col("host", "wakeups"),
                  col("trayer", "wakeups"), None)
        print_parts(rows)
        print_wake_parts(rows)
    if "animations" in args.only:
        rows = animation_runs(args.runs, 8.0)
        for key in ("moving", "still"):
            print("tree CPU, window shown, spinner %s (ms/s): %s" % (
                "shown" if key == "moving" else "gone", " ".join(
                    "%.0f" % v for v in rows[key])), flush=True)
        table.append(("tree CPU, window shown, spinner (ms/s)", median(rows["moving"]),
                      median(rows["still"]), None, "< 100", "met" if median(
                          rows["moving"]) < 100 else "missed"))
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
    print("load average (1, 5, 15 min) %.1f %.1f %.1f at the start, %.1f %.1f %.1f at the end, "
          "on %d cores; %.0f s in all" % (*load_before, *load_after, os.cpu_count(),
                                         time.monotonic() - began))


if __name__ == "__main__":
    main()
