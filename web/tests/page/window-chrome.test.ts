// The page's top edge on each kind of window: under a real title bar (Linux) nothing there may
// take clicks or keep room for an overlaid title bar; under macOS's overlaid one the drag strip
// stays. And the settings gear: drawn with its hole, named by its tooltip.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import en from "../../src/i18n/locales/en.json";
import zh from "../../src/i18n/locales/zh-CN.json";
import ar from "../../src/i18n/locales/ar.json";
import { bootstrap, usePageServer } from "./harness";

const site = usePageServer();

const MAC = { platform: { os: "macos", arch: "aarch64", update_target: "darwin-aarch64", os_version: "15.1" } };

async function settled(page: Page): Promise<void> {
  await page.waitForFunction(() => document.getElementById("loading-view")?.classList.contains("is-hidden") === true);
}

// Scrolls until the settings button's centre sits a few pixels under the window's top edge,
// then asks what a click there would reach.
async function hitAtSettingsAfterScroll(page: Page) {
  return page.evaluate(async () => {
    const button = document.getElementById("open-settings")!;
    const before = button.getBoundingClientRect();
    window.scrollTo(0, Math.max(0, before.top + before.height / 2 - 12));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const box = button.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const hit = document.elementFromPoint(x, y);
    return { scrolled: window.scrollY, y, hitsButton: hit !== null && button.contains(hit), hit: hit?.id || hit?.className || hit?.tagName };
  });
}

const strip = (page: Page) =>
  page.evaluate(() => {
    const node = document.getElementById("window-drag-strip")!;
    return { shown: getComputedStyle(node).display !== "none", height: node.getBoundingClientRect().height };
  });

describe("window chrome", () => {
  it("lets a click at the settings button through after scrolling under a real title bar", async () => {
    const { page, context } = await site.open({ width: 440, height: 480 });
    await settled(page);
    const top = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector(".shell")!).paddingTop));
    expect(top).toBeLessThan(34);
    expect((await strip(page)).shown).toBe(false);
    const hit = await hitAtSettingsAfterScroll(page);
    expect(hit.scrolled).toBeGreaterThan(0);
    expect(hit.y).toBeLessThan(32);
    expect(hit.hitsButton, `reached ${hit.hit}`).toBe(true);
    await context.close();
  });

  it("keeps the drag strip and the room for the overlaid title bar on macOS", async () => {
    const { page, context } = await site.open({ answers: { get_bootstrap: { value: bootstrap(MAC) } } });
    await settled(page);
    const shown = await strip(page);
    expect(shown.shown).toBe(true);
    expect(shown.height).toBeGreaterThan(0);
    await context.close();
  });

  it("draws the gear with a hole", async () => {
    const { page, context } = await site.open();
    await settled(page);
    const fill = await page.evaluate(() => {
      const path = document.querySelector<SVGPathElement>("#open-settings svg path")!;
      const at = (x: number, y: number) => path.isPointInFill(new DOMPoint(x, y));
      return { centre: at(12, 12), ring: at(12, 7.5), tooth: at(12, 3.5), outside: at(1, 1) };
    });
    expect(fill).toEqual({ centre: false, ring: true, tooth: true, outside: false });
    await context.close();
  });

  for (const [language, texts] of [["en", en], ["zh-CN", zh], ["ar", ar]] as const) {
    it(`names the settings button in its tooltip (${language})`, async () => {
      const { page, context } = await site.open({ storage: { "quellora.locale": language } });
      await settled(page);
      expect(await page.getAttribute("#open-settings", "title")).toBe(texts.settings);
      expect(await page.getAttribute("#open-settings", "aria-label")).toBe(texts.settings);
      await context.close();
    });
  }

  it("selects nothing when the header is dragged across, and leaves content such as codes selectable", async () => {
    const { page, context } = await site.open();
    await settled(page);
    const [from, to] = await page.evaluate(() => {
      const title = document.querySelector(".brand h1")!.getBoundingClientRect();
      const version = document.getElementById("app-version")!.getBoundingClientRect();
      return [{ x: title.left + 1, y: title.top + title.height / 2 }, { x: version.right - 1, y: version.top + version.height / 2 }];
    });
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.mouse.up();
    expect(await page.evaluate(() => getSelection()!.toString())).toBe("");
    const styles = await page.evaluate(() => {
      const of = (node: Element) => ({
        select: getComputedStyle(node).userSelect, drag: getComputedStyle(node).getPropertyValue("-webkit-user-drag"),
      });
      return { mark: of(document.querySelector(".app-header .brand-mark")!), code: of(document.getElementById("pairing-code")!) };
    });
    expect(styles.mark).toEqual({ select: "none", drag: "none" });
    expect(styles.code.select).not.toBe("none");
    await context.close();
  });
});
