// Benchmark (not a test): how soon the built page sends its first host command, against the
// load of a blank page under the same policy in the same tab, and the compressed size of the
// built scripts and styles. Prints numbers; asserts nothing.
//
//     npm run bench
import { it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { DIST, launch, serve } from "../tests/page/harness";

const RUNS = Number(process.env.RUNS ?? 15);

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

it("page start-up and size", async () => {
  const assets = readdirSync(join(DIST, "assets")).filter((name) => /\.(js|css)$/.test(name));
  const compressed = assets.reduce((sum, name) => {
    const data = readFileSync(join(DIST, "assets", name));
    return sum + brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }, 0);

  const { server, origin } = await serve();
  const browser = await launch();
  const page = await (await browser.newContext()).newPage();
  // The bridge notes when the first command arrives; the blank page has none.
  await page.addInitScript(() => {
    (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { quellora: {
      postMessage: () => {
        const w = window as unknown as { __first?: number };
        w.__first ??= performance.now();
        return new Promise(() => undefined);
      },
    } } };
  });
  const first: number[] = [];
  const blank: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    await page.goto(`${origin}/blank.html?run=${i}`);
    blank.push(await page.evaluate(() => performance.getEntriesByType("navigation")[0].duration));
    await page.goto(`${origin}/?run=${i}`);
    await page.waitForFunction(() => (window as unknown as { __first?: number }).__first !== undefined);
    first.push(await page.evaluate(() => (window as unknown as { __first: number }).__first));
  }
  await browser.close();
  server.close();
  const ratio = median(first) / median(blank);
  console.log(
    `first command ${median(first).toFixed(1)} ms, blank page ${median(blank).toFixed(1)} ms, ratio ${ratio.toFixed(2)} (goal <= 1.10)\n` +
      `scripts and styles ${(compressed / 1024).toFixed(1)} KiB brotli (goal < 150 KiB), ${assets.length} files; median of ${RUNS} runs`,
  );
}, 300000);
