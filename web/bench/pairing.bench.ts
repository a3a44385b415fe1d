// Benchmark (not a test): the pairing code's scrypt in the page (Chromium) against the same
// parameters natively (Python's hashlib.scrypt, which is OpenSSL's EVP_PBE_scrypt), and the
// longest stretch the page's main thread is blocked while a pairing starts. Prints numbers;
// asserts nothing. The same comparison in the host's WebKitGTK view: bench/bench_pairing.py.
//
//     npm run bench
import { execFileSync } from "node:child_process";
import { it } from "vitest";
import { SIGNED_OUT, bootstrap, launch, openPage, serve } from "../tests/page/harness";

const RUNS = Number(process.env.RUNS ?? 5);

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

export function nativeScryptMs(runs: number): number {
  const script = `
import hashlib, time, statistics
times = []
for i in range(${runs}):
    start = time.perf_counter()
    hashlib.scrypt(b"7K3MQ9TZ", salt=b"s" * 79, n=32768, r=8, p=1, maxmem=64 * 1024 * 1024, dklen=40)
    times.append((time.perf_counter() - start) * 1000)
print(statistics.median(times))`;
  return Number(execFileSync("python3", ["-c", script]).toString().trim());
}

it("scrypt in the page against native, and main-thread stalls while a pairing starts", async () => {
  const { server, origin } = await serve();
  const browser = await launch();
  const page: number[] = [];
  const native: number[] = [];
  const stalls: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const signedOut = bootstrap({ ...SIGNED_OUT, config: { ...SIGNED_OUT.config, server_url: "http://127.0.0.1:9" } });
    const { page: tab, context } = await openPage(browser, origin, {
      answers: { get_bootstrap: { value: signedOut } },
      beforeLoad: (fresh) => fresh.route("http://127.0.0.1:9/**", (route) => route.fulfill({ status: 503, body: "{}" })),
    });
    await tab.waitForFunction(() => document.getElementById("login-view")?.classList.contains("is-hidden") === false);
    // The longest task of the main thread (scrypt yields through scheduler.yield here, which
    // a zero-delay timer loop would not see, as its continuations run ahead of timers).
    await tab.evaluate(() => {
      const w = window as unknown as { __gap: number; __stop: boolean };
      w.__gap = 0;
      w.__stop = false;
      new PerformanceObserver((list) => {
        if (w.__stop) return;
        for (const entry of list.getEntries()) w.__gap = Math.max(w.__gap, entry.duration);
      }).observe({ type: "longtask" });
    });
    await tab.click("#login-button");
    await tab.waitForFunction(() => performance.getEntriesByName("pairing-scrypt").length > 0);
    await tab.waitForFunction(() => document.getElementById("login-note")?.dataset.i18n === "pairingStartReconnecting");
    page.push(await tab.evaluate(() => performance.getEntriesByName("pairing-scrypt")[0].duration));
    stalls.push(await tab.evaluate(() => {
      const w = window as unknown as { __gap: number; __stop: boolean };
      w.__stop = true;
      return w.__gap;
    }));
    await context.close();
    // Right after the page's run, so both see the same load.
    native.push(nativeScryptMs(1));
  }
  await browser.close();
  server.close();
  const ratio = median(page.map((value, i) => value / native[i]));
  console.log(
    `pairing scrypt (N=32768, r=8, p=1): page ${median(page).toFixed(0)} ms, native ${median(native).toFixed(0)} ms, ` +
      `ratio ${ratio.toFixed(2)} (goal <= 1.5)\n` +
      `longest main-thread task while a pairing starts ${median(stalls).toFixed(1)} ms; median of ${RUNS} runs`,
  );
}, 300000);
