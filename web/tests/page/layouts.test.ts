// Both layouts: built once, one view at a time, only catalogue keys, and screenshots to look at.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import en from "../../src/i18n/locales/en.json";
import { SCREENSHOTS, SIGNED_OUT, bootstrap, usePageServer, visibleView } from "./harness";

const site = usePageServer();

const MAC = { platform: { os: "macos", arch: "aarch64", update_target: "darwin-aarch64", os_version: "15.1" } };

async function home(page: Page): Promise<void> {
  await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
}

async function structure(page: Page) {
  return page.evaluate(() => {
    const ids = [...document.querySelectorAll("[id]")].map((node) => node.id);
    const duplicates = ids.filter((id, index) => ids.indexOf(id) !== index);
    const keys = [...document.querySelectorAll<HTMLElement>("[data-i18n],[data-i18n-aria-label]")].map(
      (node) => node.dataset.i18n ?? node.dataset.i18nAriaLabel!,
    );
    const untranslated = [...document.querySelectorAll<HTMLElement>("[data-i18n]")]
      .filter((node) => node.textContent === "" && !node.closest("[hidden]"))
      .map((node) => node.dataset.i18n);
    return {
      duplicates,
      keys,
      untranslated,
      screens: document.querySelectorAll(".minimal-screen").length,
      compact: document.body.classList.contains("minimal-macos"),
    };
  });
}

describe("layouts", () => {
  it("keeps the one-page layout on other platforms", async () => {
    const { page, context } = await site.open();
    await home(page);
    const shape = await structure(page);
    expect(shape.compact).toBe(false);
    expect(shape.screens).toBe(0);
    expect(shape.duplicates).toEqual([]);
    expect(shape.keys.filter((key) => !(key in en))).toEqual([]);
    expect(await visibleView(page)).toEqual(["home-view"]);
    await context.close();
  });

  it("builds the compact layout once on macOS and never duplicates an element", async () => {
    const { page, context } = await site.open({ answers: { get_bootstrap: { value: bootstrap(MAC) } } });
    await home(page);
    const first = await structure(page);
    expect(first.compact).toBe(true);
    expect(first.screens).toBe(7);
    expect(first.duplicates).toEqual([]);
    expect(first.keys.filter((key) => !(key in en))).toEqual([]);
    expect(first.untranslated).toEqual([]);

    // A language switch renders the whole page from the bootstrap again.
    await page.click("#open-settings");
    await page.selectOption("#warm-language", "fr");
    await page.waitForFunction(() => document.documentElement.lang === "fr");
    const second = await structure(page);
    expect([second.screens, second.duplicates]).toEqual([7, []]);
    expect(await visibleView(page)).toEqual(["home-view"]);
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll("#warm-content > .minimal-screen")].filter((s) => !s.classList.contains("is-hidden")).map((s) => s.id),
    );
    expect(shown).toEqual(["minimal-settings"]);
    await page.click("#moonlight-back");
    expect(await page.evaluate(() => document.body.dataset.screen)).toBe("home");
    await context.close();
  });

  it("opens the account pop-over and closes it on the backdrop", async () => {
    const { page, context } = await site.open({ answers: { get_bootstrap: { value: bootstrap(MAC) } } });
    await home(page);
    await page.click("#minimal-account");
    expect(await page.getAttribute("#minimal-account", "aria-expanded")).toBe("true");
    await page.mouse.click(430, 20);
    await page.waitForFunction(() => !(document.getElementById("moonlight-account-dialog") as HTMLDialogElement).open);
    expect(await page.getAttribute("#minimal-account", "aria-expanded")).toBe("false");
    await context.close();
  });
});

describe("screenshots", () => {
  const sizes = [[440, 620], [380, 480]] as const;
  const languages = ["en", "ar", "hi", "zh-CN"];
  const layouts = [["one-page", {}], ["compact", MAC]] as const;
  it("renders both layouts at both sizes in en, ar, hi and zh-CN", async () => {
    mkdirSync(SCREENSHOTS, { recursive: true });
    for (const [layout, platform] of layouts)
      for (const [width, height] of sizes)
        for (const language of languages)
          for (const [view, extra] of [["home", {}], ["sign-in", SIGNED_OUT]] as const) {
            const { page, context } = await site.open({
              width, height, storage: { "quellora.locale": language },
              answers: { get_bootstrap: { value: bootstrap({ ...platform, ...extra }) } },
            });
            await page.waitForFunction(() => document.getElementById("loading-view")?.classList.contains("is-hidden") === true);
            const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
            expect(overflow, `${layout} ${view} ${width}x${height} ${language} scrolls sideways`).toBeLessThanOrEqual(0);
            await page.screenshot({ path: join(SCREENSHOTS, `${layout}-${view}-${width}x${height}-${language}.png`) });
            await context.close();
          }
  }, 240000);
});
