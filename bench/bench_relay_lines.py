"""Benchmark (not a test): Relay output lines through a real host, end to end. The Relay
stand-in writes ordinary output lines as fast as the pipe takes them (test mode's
TAMBRIX_TEST_RELAY_FLOOD_LINES) right after its first start-up phase, then ends; the host runs
in the background, its window never shown. The host's own lifecycle records time it: the
start-up phase line and the Relay's end carry the milliseconds since the spawn, as the monitor
saw them, so the rate counts the writer, the pipe and the host's reader and monitor together.
The host sits in the tray with its window hidden, as it idles most of the time.

    python3 bench/bench_relay_lines.py [--runs N] [--lines N]

Needs a build (QUELLORA_BUILD_DIR, default build/) with vault_process for the paired state.
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import Desktop, host_binary, stop_process, wait_for  # noqa: E402
from test_display_loss import lifecycle, pair  # noqa: E402

DEFAULT_LINES = 5_000_000


def one_run(lines, popen_kw=None):
    """Lines per second of one flood, as the host's monitor read it."""
    # A tray host, so the host started in the background keeps its window hidden.
    with Desktop(tray=True) as desk:
        pair(desk)
        desk.env["TAMBRIX_TEST_RELAY_FLOOD_LINES"] = str(lines)
        host = desk._spawn([host_binary(), "--background"], "host.log", **(popen_kw or {}))

        def marks():
            records = lifecycle(desk)
            start = next((r for r in records if r.get("event") == "phase_local_state"), None)
            end = next((r for r in records if r.get("event", "").startswith("terminated_")),
                       None)
            if start and end:
                return start["elapsed_ms"], end["elapsed_ms"]
            return None

        start_ms, end_ms = wait_for(marks, timeout=300, what="the flood's end")
        stop_process(host)
        desk.procs.remove(host)
    return lines / max(end_ms - start_ms, 1) * 1000


def relay_line_runs(runs, lines=DEFAULT_LINES, popen_kw=None):
    return [one_run(lines, popen_kw) for _ in range(runs)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--lines", type=int, default=DEFAULT_LINES)
    args = parser.parse_args()
    rates = relay_line_runs(args.runs, args.lines)
    print("Relay lines through the host: median %.2f M/s (%.2f to %.2f) over %d runs of %d lines"
          % (statistics.median(rates) / 1e6, min(rates) / 1e6, max(rates) / 1e6, args.runs,
             args.lines))


if __name__ == "__main__":
    main()
