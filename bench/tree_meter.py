"""Counting what a process tree costs while it idles, short-lived members included.

A tree read from /proc at the two ends of a window misses every process and thread that was
born and ended inside it (the performance sampler's /bin/ps and its guard, a resolver thread).
So the tree runs in a control group of its own (cgroup v2): its cpu.stat counts the CPU of
every member that ever ran in it, and perf, counting per control group, records every context
switch of its members with the thread's name, process id and thread id. Both need root and a
writable cgroup v2 hierarchy, and the second needs perf; without them the meter falls back to
/proc and says so.

    meter = TreeMeter("host-1")          # a fresh control group
    subprocess.Popen(..., preexec_fn=meter.enter)
    reading = meter.window(20)            # after the tree settled
    meter.close()                         # once the tree has ended
"""

import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import process_name  # noqa: E402

PERF_TIMEOUT = 120


def cgroup2_root():
    """Where the cgroup v2 hierarchy is mounted, or None."""
    try:
        with open("/proc/self/mounts") as f:
            for line in f:
                fields = line.split()
                if len(fields) > 2 and fields[2] == "cgroup2":
                    return fields[1]
    except OSError:
        pass
    return None


def usable():
    """Why the meter cannot count this tree with its short-lived members, or None when it can."""
    root = cgroup2_root()
    if root is None:
        return "no cgroup v2 hierarchy is mounted"
    if not os.access(root, os.W_OK):
        return "the cgroup v2 hierarchy is not writable"
    if shutil.which("perf") is None:
        return "perf is not installed"
    return None


def proc_threads(pid):
    """{(pid, tid): (CPU ns, context switches, thread name)} of every thread of one process."""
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
            found[(pid, int(tid))] = (cpu_ns, switches, name)
        except (OSError, ValueError, IndexError):
            pass
    return found


class Reading:
    """One idle window of a tree.

    cpu_ms, wakeups: per second, every member counted (short-lived ones included when
    `complete`). threads: {"process/thread": (wake-ups per second, CPU ms per second)}, a
    process's first thread named "main"; short-lived processes are summed under their name
    with "*" as the thread ("ps/*"). processes: {process name: number of processes of that
    name that ran in the window}. complete: whether short-lived members are in the figures."""

    def __init__(self, seconds, cpu_ms, wakeups, threads, processes, complete, thread_count):
        self.seconds = seconds
        self.cpu_ms = cpu_ms
        self.wakeups = wakeups
        self.threads = threads
        self.processes = processes
        self.complete = complete
        self.thread_count = thread_count

    def part(self, labels):
        """Wake-ups and CPU ms per second of the threads whose label starts with one of
        `labels` ("ps/" a whole short-lived process, "quellora/relay-perf" one thread)."""
        wake = cpu = 0.0
        for label, (w, c) in self.threads.items():
            if label.startswith(tuple(labels)):
                wake += w
                cpu += c
        return wake, cpu


class TreeMeter:
    def __init__(self, name):
        self.reason = usable()
        self.path = None
        if self.reason is None:
            self.path = os.path.join(cgroup2_root(), "quellora-bench-%d-%s" % (os.getpid(), name))
            try:
                os.mkdir(self.path)
            except OSError as e:
                self.reason = "cannot make a control group: %s" % e
                self.path = None

    def enter(self):
        """For preexec_fn: moves the new child (and so all it starts) into the group."""
        if self.path is not None:
            with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
                f.write("0")

    def members(self):
        if self.path is None:
            return []
        try:
            with open(os.path.join(self.path, "cgroup.procs")) as f:
                return [int(line) for line in f if line.strip()]
        except OSError:
            return []

    def usage_us(self):
        with open(os.path.join(self.path, "cpu.stat")) as f:
            for line in f:
                key, value = line.split()
                if key == "usage_usec":
                    return int(value)
        return 0

    def close(self):
        """Removes the group; its members must have ended (waits a little for the kernel)."""
        if self.path is None:
            return
        deadline = time.monotonic() + 10
        while True:
            try:
                os.rmdir(self.path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    break
                time.sleep(0.05)
        self.path = None

    def window(self, seconds, tree_pids=None):
        """Counts the tree for `seconds`. `tree_pids` (a function answering the tree's current
        pids) is used when the meter cannot count by group."""
        if self.path is None:
            return proc_window(seconds, tree_pids)
        pids = self.members()
        before = {}
        for pid in pids:
            before.update(proc_threads(pid))
        used_before = self.usage_us()
        data = tempfile.NamedTemporaryFile(prefix="quellora-bench-", suffix=".perf", delete=False)
        data.close()
        rel = os.path.relpath(self.path, cgroup2_root())
        start = time.monotonic()
        try:
            subprocess.run(["perf", "record", "-q", "-a", "-m", "512", "-o", data.name,
                            "-e", "context-switches/period=1/", "-G", rel,
                            "--", "sleep", "%.3f" % seconds],
                           check=True, capture_output=True, timeout=seconds + PERF_TIMEOUT)
            elapsed = time.monotonic() - start
            used = (self.usage_us() - used_before) / 1000.0
            after = {}
            for pid in self.members():
                after.update(proc_threads(pid))
            switches = self._switches(data.name)
        finally:
            if os.environ.get("QUELLORA_BENCH_KEEP_PERF"):
                print("perf data kept in %s" % data.name)
            else:
                os.unlink(data.name)
        return self._reading(elapsed, used, before, after, switches)

    @staticmethod
    def _switches(path):
        """{(pid, tid): (count, thread name)} of the recorded context switches. A task's last
        switch, as it exits, comes without its ids (-1); it goes to the task of the group whose
        exit was recorded last on the same CPU. (Task events are recorded for every task, so
        only exits of the group's own processes, and of what they forked, count.)"""
        out = subprocess.run(["perf", "script", "-i", path, "--show-task-events",
                              "-F", "comm,pid,tid,cpu,time"],
                             check=True, capture_output=True, timeout=PERF_TIMEOUT).stdout
        events = []
        for line in out.decode(errors="replace").splitlines():
            # "<comm> <pid>/<tid> [<cpu>] <time>: [PERF_RECORD_...]"; a name may hold spaces.
            head, sep, event = line.partition("]")
            if not sep:
                continue
            head, _, cpu = head.rpartition("[")
            name, _, ids = head.strip().rpartition(" ")
            pid, _, tid = ids.partition("/")
            try:
                key = (int(pid), int(tid))
            except ValueError:
                continue
            event = event.split(":", 1)[1].strip() if ":" in event else ""
            events.append((name.strip(), key, cpu, event))

        def ids_in(text, prefix):
            """The (pid, tid) pairs of "PREFIX(p:t):(p:t)"."""
            pairs = []
            for part in text[len(prefix):].split(":("):
                a, _, b = part.strip("()").partition(":")
                pairs.append((int(a), int(b.split(")")[0])))
            return pairs

        # The group's processes: those with switches of their own, and what they forked.
        members = {key[0] for _, key, _, event in events if not event and key[1] != -1}
        forks = [ids_in(event, "PERF_RECORD_FORK(") for _, _, _, event in events
                 if event.startswith("PERF_RECORD_FORK(")]
        grown = True
        while grown:
            grown = False
            for (child, _), (parent, _) in forks:
                if parent in members and child not in members:
                    members.add(child)
                    grown = True

        counts = collections.Counter()
        names = {}
        last_exit = {}
        for name, key, cpu, event in events:
            if event.startswith("PERF_RECORD_EXIT("):
                exited = ids_in(event, "PERF_RECORD_EXIT(")[0]
                if exited[0] in members:
                    last_exit[cpu] = exited
                continue
            if event.startswith("PERF_RECORD_COMM"):
                # "PERF_RECORD_COMM[ exec]: <name>:<pid>/<tid>"
                cname, _, cids = event.split(":", 1)[1].strip().rpartition(":")
                cpid, _, ctid = cids.partition("/")
                try:
                    names[(int(cpid), int(ctid))] = cname
                except ValueError:
                    pass
                continue
            if event.startswith("PERF_RECORD"):
                continue
            if key[1] == -1:
                if cpu not in last_exit:
                    continue
                key = last_exit[cpu]
            else:
                names[key] = name
            counts[key] += 1
        return {key: (count, names.get(key, "?")) for key, count in counts.items()}

    def _reading(self, elapsed, used_ms, before, after, switches):
        threads = collections.defaultdict(lambda: [0.0, 0.0])
        processes = collections.defaultdict(set)
        long_cpu_ms = 0.0
        # Threads alive at both ends: CPU from their own counters.
        for key, (cpu, _, name) in after.items():
            pid, tid = key
            cpu0 = before.get(key, (0, 0, name))[0]
            pname = process_name(pid)
            label = "%s/%s" % (pname, "main" if pid == tid else name)
            threads[label][1] += (cpu - cpu0) / 1e6 / elapsed
            long_cpu_ms += (cpu - cpu0) / 1e6
        alive = set(after)
        pid_names = {}
        for (pid, tid), (_, name) in switches.items():
            if pid == tid:
                pid_names[pid] = name
        for (pid, tid), (count, name) in switches.items():
            if (pid, tid) in alive:
                pname = process_name(pid)
                label = "%s/%s" % (pname, "main" if pid == tid else name)
            elif any(p == pid for p, _ in alive):
                # A thread that ended inside the window, of a process that did not.
                pname = process_name(pid)
                label = "%s/%s*" % (pname, name)
            else:
                # A process that ended inside the window: named by its last name.
                pname = pid_names.get(pid, name)
                label = "%s/*" % pname
            processes[pname].add(pid)
            threads[label][0] += count / elapsed
        # What the threads alive at the end did not use went to those that ended.
        short_ms = max(0.0, used_ms - long_cpu_ms)
        short_labels = [label for label in threads if label.endswith("*")]
        short_wake = sum(threads[label][0] for label in short_labels)
        for label in short_labels:
            share = threads[label][0] / short_wake if short_wake else 0
            threads[label][1] += short_ms * share / elapsed
        total_switches = sum(count for count, _ in switches.values())
        return Reading(elapsed, used_ms / elapsed, total_switches / elapsed,
                       {k: tuple(v) for k, v in threads.items()},
                       {k: len(v) for k, v in processes.items()}, True, len(after))


def proc_window(seconds, tree_pids):
    """A window read from /proc only: threads alive at both ends (`tree_pids` answers the tree's
    pids), nothing that ended inside it."""
    def tree_threads():
        found = {}
        for pid in tree_pids():
            found.update(proc_threads(pid))
        return found

    before = tree_threads()
    start = time.monotonic()
    time.sleep(seconds)
    after = tree_threads()
    elapsed = time.monotonic() - start
    threads = {}
    cpu_ns = switches = 0
    for key, (cpu, count, name) in after.items():
        cpu0, count0, _ = before.get(key, (0, 0, name))
        cpu_ns += cpu - cpu0
        switches += count - count0
        pid, tid = key
        label = "%s/%s" % (process_name(pid), "main" if pid == tid else name)
        w, c = threads.get(label, (0.0, 0.0))
        threads[label] = (w + (count - count0) / elapsed, c + (cpu - cpu0) / 1e6 / elapsed)
    return Reading(elapsed, cpu_ns / 1e6 / elapsed, switches / elapsed, threads, {}, False,
                   len(after))



def parse_cpus(text):
    """"6,7" or "4-7" to a set of CPU numbers; empty for none."""
    cpus = set()
    for part in filter(None, (p.strip() for p in text.split(","))):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def default_cpus():
    """The last two CPUs this process may use, when it may use four or more."""
    allowed = sorted(os.sched_getaffinity(0))
    return ",".join(str(c) for c in allowed[-2:]) if len(allowed) >= 4 else ""


class Placement:
    """Where the measured programs run. With `cpus`, they run on those CPUs only and everything
    else the benchmark starts (the display, the bus, the tray host, the test service, the
    benchmark itself) keeps to the others, so the host and the floor always meet the same
    cores; their caches and the scheduler's placement no longer differ from run to run."""

    def __init__(self, cpus):
        self.cpus = set(cpus)
        if self.cpus:
            others = set(os.sched_getaffinity(0)) - self.cpus
            if others:
                os.sched_setaffinity(0, others)

    def describe(self):
        if not self.cpus:
            return "not pinned"
        return "pinned to CPUs %s, the rest of the benchmark on the others" % ",".join(
            str(c) for c in sorted(self.cpus))

    def popen_kw(self, meter=None):
        """Keyword arguments for Popen: the child moves to the reserved CPUs and into `meter`'s
        control group before it runs, so all it starts follows."""
        cpus = self.cpus

        def enter():
            if meter is not None:
                meter.enter()
            if cpus:
                os.sched_setaffinity(0, cpus)

        return {"preexec_fn": enter} if cpus or meter is not None else {}
