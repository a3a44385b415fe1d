// Page tests: the built page served on loopback with the host's real policy header, a fake
// bridge injected before any page script, and Debian's Chromium driven by playwright-core.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

export const DIST = resolve(__dirname, "../../dist-test");
export const SCREENSHOTS = resolve(__dirname, "../../../build/page-screenshots");

export const POLICY =
  "default-src 'self'; connect-src ipc: http://ipc.localhost https: http://127.0.0.1:* http://localhost:*; " +
  "img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
};

// Files are kept in memory after their first read, as the host keeps its assets.
const files = new Map<string, Buffer>();

export async function serve(): Promise<{ server: Server; origin: string }> {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname));
    if (path === "/blank.html") {
      // The benchmark's yardstick: an empty document under the same policy.
      response.writeHead(200, { "Content-Type": TYPES[".html"], "Content-Security-Policy": POLICY });
      response.end("<!doctype html><html><head><title>blank</title></head><body></body></html>");
      return;
    }
    const file = join(DIST, path === "/" ? "index.html" : path);
    if (!file.startsWith(DIST)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = files.get(file) ?? (await readFile(file));
      files.set(file, body);
      response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": POLICY });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("no address");
  return { server, origin: `http://127.0.0.1:${address.port}` };
}

// playwright-core gives every launch a fresh temporary --user-data-dir of its own (it refuses one
// passed in the arguments) and removes it on close.
export async function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
}

export function bootstrap(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  const base = {
    config: {
      server_url: "https://quellora.example", device_id: "dev_0123456789abcdef0123456789abcdef",
      account_email: "ada@example.com", adapter: "multi", default_provider: "codex", workspace: "/home/ada/work",
      browser_ids: ["web_1"], ui_language: null,
    },
    secrets: { device_token: true, e2ee_key: true },
    relay: { phase: "connected", logs: [], online_browser_ids: [], file_access_limited: false },
    launch_at_login: false,
    version: "0.3.34",
    platform: { os: "linux", arch: "x86_64", update_target: "linux-x86_64", os_version: "12" },
  };
  return deepMerge(base, overrides);
}

export const SIGNED_OUT = { secrets: { device_token: false, e2ee_key: false }, config: { browser_ids: [], account_email: null } };

function deepMerge(base: Record<string, unknown>, extra: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = { ...base };
  for (const [key, value] of Object.entries(extra)) {
    const current = out[key];
    out[key] = value && typeof value === "object" && !Array.isArray(value) && current && typeof current === "object"
      ? deepMerge(current as Record<string, unknown>, value as Record<string, unknown>)
      : value;
  }
  return out;
}

// The fake host: every command answers from `answers` (a value, a failure text, or "hold", which
// parks the call until the test releases it); every call is recorded in order. Its set-up comes
// in the URL's fragment, so one page serves many cases (a new renderer costs seconds here).
function fakeBridge(): void {
  if (!location.hash) return;
  const init = JSON.parse(decodeURIComponent(location.hash.slice(1))) as {
    answers: Record<string, unknown>; languages?: string[]; storage?: Record<string, string>;
  };
  type Held = { cmd: string; resolve: (v: string) => void; reject: (e: unknown) => void };
  const fake = {
    answers: init.answers as Record<string, unknown>,
    calls: [] as { cmd: string; args: unknown; at: number }[],
    held: [] as Held[],
    violations: [] as string[],
    release(cmd: string, answer: { value?: unknown; error?: string }) {
      const index = fake.held.findIndex((h) => h.cmd === cmd);
      if (index < 0) throw new Error(`nothing held for ${cmd}`);
      const [held] = fake.held.splice(index, 1);
      if (answer.error !== undefined) held.reject(JSON.stringify(answer.error));
      else held.resolve(JSON.stringify(answer.value ?? null));
    },
  };
  (window as unknown as { __fake: typeof fake }).__fake = fake;
  document.addEventListener("securitypolicyviolation", (e) => fake.violations.push(e.violatedDirective));
  localStorage.clear();
  for (const [k, v] of Object.entries(init.storage ?? {})) localStorage.setItem(k, v);
  const languages = init.languages ?? ["en-US", "en"];
  Object.defineProperty(navigator, "languages", { get: () => languages });
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      quellora: {
        postMessage(message: string): Promise<string> {
          const { cmd, args } = JSON.parse(message) as { cmd: string; args: unknown };
          fake.calls.push({ cmd, args, at: performance.now() });
          const answer = fake.answers[cmd] as { value?: unknown; error?: string; hold?: boolean } | undefined;
          if (!answer) return Promise.resolve("null");
          if (answer.hold) return new Promise((resolve, reject) => fake.held.push({ cmd, resolve, reject }));
          if (answer.error !== undefined) return Promise.reject(JSON.stringify(answer.error));
          return Promise.resolve(JSON.stringify(answer.value ?? null));
        },
      },
    },
  };
}

export interface OpenOptions {
  answers?: Record<string, { value?: unknown; error?: string; hold?: boolean }>;
  languages?: string[];
  storage?: Record<string, string>;
  width?: number;
  height?: number;
  clock?: boolean;
  colorScheme?: "light" | "dark";
  // A page of its own whose clock reads this time while its timers run, in UTC.
  fixedTime?: string;
  // Runs on a page of its own before it loads (routes, say).
  beforeLoad?: (page: Page) => Promise<unknown>;
}

const shared = new WeakMap<Browser, Page>();
let visit = 0;

async function newPage(browser: Browser, timezoneId?: string): Promise<{ page: Page; context: BrowserContext }> {
  const context = await browser.newContext(timezoneId ? { timezoneId } : {});
  // Every wait for the page only bounds a hang; the test's own limit is longer still.
  context.setDefaultTimeout(120_000);
  const page = await context.newPage();
  await page.addInitScript(fakeBridge);
  return { page, context };
}

// A case with a fake clock gets a page of its own; every other case reuses one page.
export async function openPage(browser: Browser, origin: string, options: OpenOptions = {}): Promise<{ page: Page; context: { close(): Promise<void> } }> {
  let page: Page | undefined;
  let close = async () => undefined as void;
  if (options.clock || options.beforeLoad || options.fixedTime) {
    const fresh = await newPage(browser, options.fixedTime ? "UTC" : undefined);
    page = fresh.page;
    close = () => fresh.context.close();
    await options.beforeLoad?.(page);
  }
  if (options.fixedTime && page) await page.clock.setFixedTime(new Date(options.fixedTime));
  if (options.clock && page) {
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    await page.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
  } else if (!page) {
    let reused = shared.get(browser);
    if (!reused) {
      reused = (await newPage(browser)).page;
      shared.set(browser, reused);
    }
    page = reused;
  }
  await page.setViewportSize({ width: options.width ?? 440, height: options.height ?? 620 });
  await page.emulateMedia({ colorScheme: options.colorScheme ?? "light" });
  const answers = { get_bootstrap: { value: bootstrap() }, ...(options.answers ?? {}) };
  const init = encodeURIComponent(JSON.stringify({ answers, languages: options.languages, storage: options.storage }));
  visit += 1;
  await page.goto(`${origin}/?case=${visit}#${init}`);
  return { page, context: { close } };
}

export async function calls(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.map((c) => c.cmd));
}

export async function release(page: Page, cmd: string, answer: { value?: unknown; error?: string }): Promise<void> {
  await page.evaluate(([c, a]) => (window as unknown as { __fake: { release: (c: string, a: unknown) => void } }).__fake.release(c as string, a), [cmd, answer] as const);
}

// Two of the page's frames: focus and scrolling that the page places on the next frame are done.
export const frames = (page: Page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// Sends a host event and waits for the page's next frame: the page renders status events once
// per animation frame.
export async function dispatch(page: Page, name: string, payload: unknown): Promise<void> {
  await page.evaluate(([n, p]) => {
    window.__quelloraDispatch?.(n as string, p);
    return new Promise<void>((done) => requestAnimationFrame(() => done()));
  }, [name, payload] as const);
}

export async function visibleView(page: Page): Promise<string[]> {
  return page.evaluate(() => ["loading-view", "login-view", "home-view"].filter((id) => !document.getElementById(id)!.classList.contains("is-hidden")));
}

// One static server and one browser for a test file, started before its tests and closed after
// them; `open` is `openPage` on both.
export function usePageServer(): { open(options?: OpenOptions): ReturnType<typeof openPage> } {
  let browser: Browser | undefined;
  let server: Server | undefined;
  let origin = "";
  beforeAll(async () => {
    ({ server, origin } = await serve());
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    server?.close();
  });
  return { open: (options) => openPage(browser!, origin, options) };
}
