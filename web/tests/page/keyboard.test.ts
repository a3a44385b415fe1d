// Keyboard focus in the real page: Tab goes round each screen and each dialog without a stop
// where nothing is focused, and a focused control that disappears hands focus on to a control
// that is shown.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SIGNED_OUT, bootstrap, frames, release, usePageServer, type OpenOptions } from "./harness";

const site = usePageServer();

// A service that never answers: a sign-in started against it stays in progress.
const SILENT_SERVICE = "https://quellora.example";


// Where focus is: the element's id or text, and whether it is drawn at all.
const focused = (page: Page) =>
  page.evaluate(() => {
    const node = document.activeElement as HTMLElement | null;
    if (!node || node === document.body) return { name: "(nothing)", shown: false };
    const box = node.getBoundingClientRect();
    return { name: node.id || node.textContent?.trim() || node.tagName, shown: box.width > 0 && box.height > 0 };
  });

// Presses the key until focus comes back to where it started; answers every stop on the way.
async function cycle(page: Page, key: "Tab" | "Shift+Tab"): Promise<{ name: string; shown: boolean }[]> {
  const start = await focused(page);
  const stops = [];
  for (let press = 0; press < 40; press += 1) {
    await page.keyboard.press(key);
    const now = await focused(page);
    stops.push(now);
    if (now.name === start.name) return stops;
  }
  throw new Error(`${key} never came back to ${start.name}: ${stops.map((stop) => stop.name).join(", ")}`);
}

// The screens and the dialog that focus goes round: `start` is where a cycle starts, `first` the
// first control in the order of the page.
const VIEWS: { name: string; answers: OpenOptions["answers"]; start: string; first: string; dialog: boolean }[] = [
  { name: "sign-in view", answers: { get_bootstrap: { value: bootstrap(SIGNED_OUT) } }, start: "#login-button", first: "#open-settings", dialog: false },
  { name: "home view", answers: {}, start: "#open-settings", first: "#open-settings", dialog: false },
  { name: "settings dialog", answers: {}, start: "#settings-close", first: "#settings-close", dialog: true },
];

// The page loaded at that view, its dialog open when the view is one.
async function openView(view: (typeof VIEWS)[number]) {
  const opened = await site.open({ answers: view.answers });
  await opened.page.waitForFunction(() => document.getElementById("loading-view")?.classList.contains("is-hidden") === true);
  if (view.dialog) {
    await opened.page.click("#open-settings");
    await opened.page.waitForSelector("#settings-dialog[open]");
  }
  return opened;
}

describe("the Tab cycle", () => {
  for (const item of VIEWS) {
    it(`goes round the ${item.name} both ways, every stop on a control that is shown`, async () => {
      const { page, context } = await openView(item);
      await page.focus(item.start);
      const forward = await cycle(page, "Tab");
      const backward = await cycle(page, "Shift+Tab");
      const names = forward.map((stop) => stop.name);
      expect(forward.filter((stop) => !stop.shown), names.join(", ")).toEqual([]);
      expect(backward.map((stop) => stop.name)).toEqual(names.slice(0, -1).reverse().concat(names.slice(-1)));
      if (item.dialog) {
        const inDialog = await page.evaluate(() => document.getElementById("settings-dialog")!.contains(document.activeElement));
        expect(inDialog).toBe(true);
      }
      await context.close();
    });
  }
});

// Shift+Tab as WebKitGTK reports it: the keysym ISO_Left_Tab has no key name there, so the
// event's key is "Unidentified" and only its key code (9) says Tab. Chromium takes no step of its
// own for such a key, so the test sees where the page puts focus for the browser's step: the
// stand-in it focuses, and the control just before it, from which a backward step leaves.
async function webkitGtkShiftTab(page: Page): Promise<string> {
  await page.evaluate(() => {
    const w = window as unknown as { stepFrom?: string };
    w.stepFrom = "(no stand-in)";
    document.addEventListener("focusin", (event) => {
      const node = event.target as HTMLElement;
      const before = node.previousElementSibling as HTMLElement | null;
      if (node.classList.contains("focus-wrap")) w.stepFrom = before ? before.id || before.textContent?.trim() || before.tagName : "(none)";
    }, { once: true });
  });
  const session = await page.context().newCDPSession(page);
  const key = { key: "Unidentified", code: "Tab", windowsVirtualKeyCode: 9, modifiers: 8 };
  await session.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...key });
  await session.send("Input.dispatchKeyEvent", { type: "keyUp", ...key });
  await session.detach();
  return page.evaluate(() => (window as unknown as { stepFrom: string }).stepFrom);
}

describe("WebKitGTK's Shift+Tab from the first control", () => {
  for (const item of VIEWS) {
    it(`goes round to the last control of the ${item.name}`, async () => {
      const { page, context } = await openView(item);
      // Where the browser's own Shift+Tab goes from there: the last control.
      await page.focus(item.first);
      await page.keyboard.press("Shift+Tab");
      const last = await focused(page);
      expect(last.shown).toBe(true);
      expect(last.name).not.toBe(item.first.slice(1));

      await page.focus(item.first);
      expect(await webkitGtkShiftTab(page)).toBe(last.name);
      await context.close();
    });
  }
});

describe("a focused control that goes", () => {
  // A page whose sign-in has started and stays in progress, its Cancel button shown.
  async function signingIn() {
    const opened = await site.open({
      answers: { get_bootstrap: { value: bootstrap({ ...SIGNED_OUT, config: { ...SIGNED_OUT.config, server_url: SILENT_SERVICE } }) } },
      beforeLoad: (fresh) => fresh.route(`${SILENT_SERVICE}/**`, () => undefined),
    });
    await opened.page.click("#login-button");
    await opened.page.waitForSelector("#login-cancel-pairing:visible");
    return opened;
  }

  it("hands focus to the sign-in button when a sign-in is cancelled with the mouse", async () => {
    const { page, context } = await signingIn();
    await page.click("#login-cancel-pairing");
    await page.waitForSelector("#login-cancel-pairing", { state: "hidden" });
    await frames(page);
    expect(await focused(page)).toEqual({ name: "login-button", shown: true });
    // And the keyboard goes on from there.
    await page.keyboard.press("Shift+Tab");
    expect((await focused(page)).shown).toBe(true);
    await context.close();
  });

  it("leaves focus alone when the user clicked away from a control that then goes", async () => {
    const { page, context } = await signingIn();
    await page.focus("#login-cancel-pairing");
    await page.mouse.click(5, 300);
    await frames(page);
    expect((await focused(page)).name).toBe("(nothing)");
    await page.evaluate(() => document.getElementById("login-cancel-pairing")!.click());
    await page.waitForSelector("#login-cancel-pairing", { state: "hidden" });
    await frames(page);
    expect((await focused(page)).name).toBe("(nothing)");
    await context.close();
  });
});

// Where the named elements lie in the window, and its size without scroll bars.
const boxes = (page: Page, ids: string[]) =>
  page.evaluate((names) => ({
    width: document.documentElement.clientWidth,
    height: document.documentElement.clientHeight,
    boxes: names.map((id) => {
      const box = document.getElementById(id)!.getBoundingClientRect();
      return { id, top: box.top, bottom: box.bottom, left: box.left, right: box.right };
    }),
  }), ids);

// The elements lie inside the window.
async function expectInView(page: Page, ids: string[]) {
  const seen = await boxes(page, ids);
  for (const box of seen.boxes) {
    expect(box.top, box.id).toBeGreaterThanOrEqual(0);
    expect(box.bottom, box.id).toBeLessThanOrEqual(seen.height);
    expect(box.left, box.id).toBeGreaterThanOrEqual(0);
    expect(box.right, box.id).toBeLessThanOrEqual(seen.width);
  }
  return seen;
}

// The elements, below the fold before, lie inside the window, and the scrolling that brought
// them there was the least: the lowest one sits a focus ring's room (8 px) above the bottom edge.
async function expectShownByLeastScroll(page: Page, ids: string[], scrolledBefore: number): Promise<void> {
  const seen = await expectInView(page, ids);
  expect(await page.evaluate(() => window.scrollY)).toBeGreaterThan(scrolledBefore);
  expect(Math.max(...seen.boxes.map((box) => box.bottom)) + 8).toBeCloseTo(seen.height, 0);
}

// A service whose pairing start answers at once and whose other requests never answer: the code
// shows and stays.
function answersPairingStart(fresh: Page) {
  const headers = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "*" };
  return fresh.route(`${SILENT_SERVICE}/**`, (route) => {
    const request = route.request();
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers });
    if (new URL(request.url()).pathname !== "/api/pairings/start") return;
    return route.fulfill({ status: 200, headers, contentType: "application/json", body: JSON.stringify({ expires_at: new Date(Date.now() + 600_000).toISOString() }) });
  });
}

const ONE_CLIENT = [{ id: "web_1", name: "Old phone", created_at: "2026-01-01T00:00:00Z" }];

// "Connect new client" shown and usable, once the list is in.
const newPairingUsable = (page: Page) =>
  page.waitForFunction(() => {
    const button = document.getElementById("new-pairing") as HTMLButtonElement | null;
    const list = document.getElementById("browser-list");
    return !!button && !button.classList.contains("is-hidden") && !button.disabled && !list?.hasAttribute("aria-busy");
  });

const waitHeld = (page: Page, cmd: string) =>
  page.waitForFunction((c) => (window as any).__fake.held.some((h: any) => h.cmd === c), cmd);

const codeShown = (page: Page, id: string) =>
  page.waitForFunction((i) => (document.getElementById(i)?.textContent ?? "") !== "", id);

describe("a pairing started with the keyboard", { timeout: 120_000 }, () => {
  for (const language of ["en", "ar"]) {
    it(`in ${language}: "Connect new client" turning disabled hands focus to the panel, and its code shows in view`, async () => {
      const { page, context } = await site.open({
        languages: [language],
        answers: { start_browser_pairing: { hold: true }, list_browser_authorizations: { value: ONE_CLIENT } },
        beforeLoad: (fresh) => fresh.route(`${SILENT_SERVICE}/**`, () => undefined),
      });
      await newPairingUsable(page);
      await page.focus("#new-pairing");
      await page.keyboard.press("Enter");
      await waitHeld(page, "start_browser_pairing");
      await frames(page);
      expect(await page.evaluate(() => (document.getElementById("new-pairing") as HTMLButtonElement).disabled)).toBe(true);
      expect(await focused(page)).toEqual({ name: "cancel-pairing", shown: true });
      await expectInView(page, ["cancel-pairing"]);
      const scrolled = await page.evaluate(() => window.scrollY);

      await release(page, "start_browser_pairing", { value: { expires_at: new Date(Date.now() + 600_000).toISOString() } });
      await codeShown(page, "replacement-pairing-code");
      await frames(page);
      expect((await focused(page)).name).toBe("cancel-pairing");
      await expectShownByLeastScroll(page, ["replacement-pairing-code", "cancel-pairing"], scrolled);
      await context.close();
    });
  }

  it("Return on Cancel gives focus back to \"Connect new client\" once the pairing is withdrawn, the status card holding it meanwhile", async () => {
    const { page, context } = await site.open({
      answers: { start_browser_pairing: { value: { expires_at: new Date(Date.now() + 600_000).toISOString() } }, cancel_browser_pairing: { hold: true }, list_browser_authorizations: { value: ONE_CLIENT } },
      beforeLoad: (fresh) => fresh.route(`${SILENT_SERVICE}/**`, () => undefined),
    });
    await newPairingUsable(page);
    await page.focus("#new-pairing");
    await page.keyboard.press("Enter");
    await codeShown(page, "replacement-pairing-code");
    await frames(page);
    expect((await focused(page)).name).toBe("cancel-pairing");
    await page.keyboard.press("Enter");
    await waitHeld(page, "cancel_browser_pairing");
    await frames(page);
    expect(await focused(page)).toEqual({ name: "status-card", shown: true });
    await expectInView(page, ["status-card"]);
    // The user's withdrawal, then the flow's own: "Connect new client" is usable after both.
    await release(page, "cancel_browser_pairing", { value: null });
    await waitHeld(page, "cancel_browser_pairing");
    await release(page, "cancel_browser_pairing", { value: null });
    await page.waitForFunction(() => document.activeElement?.id === "new-pairing");
    await expectInView(page, ["new-pairing"]);
    await context.close();
  });

  it("brings the sign-in's code and the still focused sign-in button into view", async () => {
    const { page, context } = await site.open({
      answers: { get_bootstrap: { value: bootstrap({ ...SIGNED_OUT, config: { ...SIGNED_OUT.config, server_url: SILENT_SERVICE } }) } },
      beforeLoad: answersPairingStart,
    });
    await page.waitForSelector("#login-button:visible");
    await page.focus("#login-button");
    await page.keyboard.press("Enter");
    await codeShown(page, "pairing-code");
    await frames(page);
    expect(await focused(page)).toEqual({ name: "login-button", shown: true });
    await expectShownByLeastScroll(page, ["pairing-code", "login-button"], 0);
    await context.close();
  });
});
