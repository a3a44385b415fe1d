"""Benchmark (not a test): the pairing code's scrypt (N = 32768, r = 8, p = 1) in the real
host's web view (WebKitGTK) against the same parameters natively (Python's hashlib.scrypt,
which is OpenSSL's EVP_PBE_scrypt), and the longest gap of a zero-delay timer loop in the page
while a pairing starts (how long its main thread was blocked).

    python3 bench/bench_pairing.py [--runs N]

Needs a build (QUELLORA_BUILD_DIR, default build/). Prints medians; nothing is asserted.
"""

import argparse
import hashlib
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "service"))
from harness import Desktop, WebDriver  # noqa: E402
from test_service import TestService  # noqa: E402

WATCH = """
window.__gap = 0; window.__watching = true;
let last = performance.now();
const tick = () => {
  const now = performance.now();
  window.__gap = Math.max(window.__gap, now - last);
  last = now;
  if (window.__watching) setTimeout(tick, 0);
};
setTimeout(tick, 0);
"""


def native_ms(runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        hashlib.scrypt(b"7K3MQ9TZ", salt=b"s" * 79, n=32768, r=8, p=1,
                       maxmem=64 * 1024 * 1024, dklen=40)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def page_runs(runs):
    """Each run's page figure is followed at once by a native one, so both see the same load."""
    durations, natives, gaps = [], [], []
    with TestService() as service, Desktop() as desk:
        # Every registration fails, so each attempt stops after its first scrypt.
        service.state.behaviours["/api/pairings/start"] = {"status": 400, "body": "{}"}
        os.makedirs(os.path.dirname(desk.config_path()), exist_ok=True)
        work = os.path.join(desk.home, "work")
        os.makedirs(work)
        with open(desk.config_path(), "w") as f:
            json.dump({"server_url": service.origin, "device_id": "dev_" + "a" * 32, "adapter": "codex",
                       "default_provider": "codex", "workspace": work, "browser_ids": []}, f)
        with WebDriver(desk) as wd:
            wd.wait_script("return document.getElementById('login-view')?.classList.contains('is-hidden') === false;",
                           "the sign-in view")
            for run in range(runs):
                wd.execute(WATCH)
                wd.execute("document.getElementById('login-button').click();")
                wd.wait_script("return performance.getEntriesByName('pairing-scrypt').length === %d &&"
                               " document.getElementById('login-cancel-pairing').classList.contains('is-hidden');"
                               % (run + 1), "the attempt's end", timeout=120)
                durations.append(wd.execute(
                    "return performance.getEntriesByName('pairing-scrypt')[%d].duration;" % run))
                natives.append(native_ms(1))
                gaps.append(wd.execute("window.__watching = false; return window.__gap;"))
    ratios = [page / native for page, native in zip(durations, natives)]
    return statistics.median(durations), statistics.median(natives), statistics.median(ratios), \
        statistics.median(gaps)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    page, native, ratio, gap = page_runs(args.runs)
    print("pairing scrypt: web view %.0f ms, native %.0f ms, ratio %.2f (goal <= 1.5)" %
          (page, native, ratio))
    print("longest main-thread block while a pairing starts %.1f ms; median of %d runs" %
          (gap, args.runs))


if __name__ == "__main__":
    main()
