// Keyboard focus in the real page: Tab goes round each screen and each dialog without a stop
// where nothing is focused, and a focused control that disappears hands focus on to a control
// that is shown.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SIGNED_OUT, bootstrap, usePageServer, type OpenOptions } from "./harness";

const site = usePageServer();

// A service that never answers: a sign-in started against it stays in progress.
const SILENT_SERVICE = "https://quellora.example";

const frames = (page: Page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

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
