"""Benchmark (not a test): start-up of the real host to the page's first command, the host's
memory, and the command round trip, with WebKit's compositing mode on and off; then, with a
tray host, the round trip of `get_bootstrap` (the window's cheapest full read, which reloads
the settings and relabels the tray) against that of an unknown command (the bare bridge).

    python3 bench/bench_startup.py [--runs N]

Needs a build (QUELLORA_BUILD_DIR, default build/). Prints one line per mode with the median
of the runs; nothing is asserted.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Desktop, WebDriver, child_pids, wait_for  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

ROUND_TRIP_SCRIPT = """
const [command, n, done] = arguments;
const call = () => window.webkit.messageHandlers.quellora.postMessage(
    JSON.stringify({cmd: command, args: {}})).catch(() => null);
(async () => {
  for (let i = 0; i < 5; i++) await call();  // warm up
  const start = performance.now();
  for (let i = 0; i < n; i++) await call();
  done((performance.now() - start) / n);
})();
"""


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime"):
                return int(line.split()[1])
    return 0


def process_start(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return boot_time() + int(fields[19]) / CLOCK_TICKS


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree(pid):
    pids = [pid]
    for child in child_pids(pid):
        pids += tree(child)
    return pids


def one_run(compositing):
    with Desktop() as desk:
        if not compositing:
            desk.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        with WebDriver(desk) as wd:
            host = wd.host_pid()
            started = process_start(host)
            # The first answer either leaves the loading view or shows the failure's retry.
            wait_for(lambda: wd.execute(
                "return document.getElementById('loading-view').classList.contains('is-hidden')"
                " || !document.getElementById('startup-retry').classList.contains('is-hidden');"),
                     interval=0.005, what="the page's first answer")
            first_answer = time.time() - started
            host_rss = rss_kib(host)
            all_rss = sum(rss_kib(p) for p in tree(host))
            round_trip = wd.execute_async(ROUND_TRIP_SCRIPT, "get_relay_snapshot", 100,
                                          timeout=120)
            return first_answer, host_rss, all_rss, round_trip


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def bootstrap_run(calls):
    """Milliseconds per call of get_bootstrap and of an unknown command, and the host's CPU
    milliseconds per get_bootstrap, with a tray host showing the icon."""
    with Desktop(tray=True) as desk:
        with WebDriver(desk) as wd:
            host = wd.host_pid()
            wait_for(lambda: "ok" in wd.call_host("get_bootstrap"), what="the host's answer")
            unknown = wd.execute_async(ROUND_TRIP_SCRIPT, "no_such_command", calls, timeout=300)
            cpu_before = cpu_seconds(host)
            bootstrap = wd.execute_async(ROUND_TRIP_SCRIPT, "get_bootstrap", calls, timeout=300)
            cpu = (cpu_seconds(host) - cpu_before) / (calls + 5) * 1000
            return bootstrap, unknown, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    print("mode              first answer   host RSS   with WebKit   command round trip")
    for compositing in (True, False):
        runs = [one_run(compositing) for _ in range(args.runs)]
        med = [statistics.median(r[i] for r in runs) for i in range(4)]
        print("%-16s  %9.0f ms  %6.1f MiB  %8.1f MiB  %12.2f ms" % (
            "compositing on" if compositing else "compositing off",
            med[0] * 1000, med[1] / 1024, med[2] / 1024, med[3]))
    print("(median of %d runs; time from process start to the page's first answered command,"
          " which is accurate to the kernel's %d ms start-time tick)" %
          (args.runs, 1000 // CLOCK_TICKS))
    runs = [bootstrap_run(500) for _ in range(args.runs)]
    bootstrap, unknown, cpu = (statistics.median(r[i] for r in runs) for i in range(3))
    print("get_bootstrap %.2f ms (host CPU %.2f ms), unknown command %.2f ms: %.1fx" % (
        bootstrap, cpu, unknown, bootstrap / unknown))


if __name__ == "__main__":
    main()
