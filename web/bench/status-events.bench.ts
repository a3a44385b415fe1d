// Benchmark (not a test): the page's main-thread time per Relay status event with a full
// 80-entry log, one event per frame, in both layouts: the synchronous part of the event plus
// the drawing in the frame that follows it. Prints numbers; asserts nothing.
//
//     npm run bench
import { it } from "vitest";
import { bootstrap, launch, openPage, serve } from "../tests/page/harness";

const EVENTS = Number(process.env.EVENTS ?? 60);

const LOGS = Array.from({ length: 80 }, (_, i) => ({
  at: `2026-03-04T05:06:${String(i % 60).padStart(2, "0")}Z`, level: i % 3 ? "info" : "error", message: "quellora:relay_exited",
}));
const CLIENTS = ["web_1", "web_2"].map((id) => ({ id, name: id, created_at: "2026-01-01T00:00:00Z" }));

it("page time per status event", async () => {
  const { server, origin } = await serve();
  const browser = await launch();
  const lines: string[] = [];
  for (const os of ["linux", "macos"]) {
    // A page of its own (`beforeLoad`), closed after its layout.
    const { page, context } = await openPage(browser, origin, {
      beforeLoad: async () => undefined,
      answers: {
        get_bootstrap: { value: bootstrap({ platform: { os }, relay: { phase: "connected", logs: LOGS } }) },
        list_browser_authorizations: { value: CLIENTS },
      },
    });
    await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
    const median = await page.evaluate(async ([logs, events]) => {
      const costs: number[] = [];
      for (let i = 0; i < (events as number); i++) {
        // The log moves on by one entry per event, as a busy Relay's does.
        const moved = [...(logs as typeof LOGS).slice(1), { ...(logs as typeof LOGS)[0], at: `2026-03-04T06:00:${String(i % 60).padStart(2, "0")}Z` }];
        let frameStart = 0;
        requestAnimationFrame(() => (frameStart = performance.now()));
        const start = performance.now();
        window.__quelloraDispatch!("relay-status", {
          phase: i % 2 ? "starting" : "connected", last_error: i % 2 ? "quellora:relay_reconnecting" : null, logs: moved,
        });
        const sync = performance.now() - start;
        // Frame callbacks run in the order they were asked for: the page's drawing runs between.
        const frameEnd = await new Promise<number>((done) => requestAnimationFrame(() => done(performance.now())));
        costs.push(sync + (frameEnd - frameStart));
      }
      costs.sort((a, b) => a - b);
      return costs[Math.floor(costs.length / 2)];
    }, [LOGS, EVENTS] as const);
    lines.push(`${os === "macos" ? "compact" : "one-page"} layout: ${median.toFixed(2)} ms per status event (median of ${EVENTS})`);
    await context.close();
  }
  await browser.close();
  server.close();
  console.log(lines.join("\n"));
}, 300000);
