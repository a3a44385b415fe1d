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
    // The dialog's close event, which marks the entry, comes a task after `open` turns false.
    await page.waitForFunction(() => document.getElementById("minimal-account")?.getAttribute("aria-expanded") === "false");
    await context.close();
  });
});

describe("compact style values", () => {
  const NOW = "2026-03-10T12:00:00Z";
  const clients = [
    { id: "web_on", name: "Quellora · Safari · iOS 18.2", client_version: "2.4.0", key_id: "k", created_at: "2026-03-01T00:00:00Z", last_seen_at: null },
    { id: "web_off", name: "Firefox", client_version: "2.4.0", key_id: "k", created_at: "2026-03-01T00:00:00Z", last_seen_at: null },
  ];
  const agentList = [
    { provider: "codex", status: "ready", version: "1.0.0", minimum_version: null },
    { provider: "claude", status: "not_logged_in", version: "2.0.0", minimum_version: null },
    { provider: "kimi", status: "broken", version: null, minimum_version: null },
  ];
  // Per screen: the element, the computed property and the value the compact palette gives it.
  const values: Record<string, [string, string, string][]> = {
    home: [
      ['[data-warm-agent="codex"] .warm-agent-glyph', "width", "25px"],
      ['[data-warm-agent="codex"] .warm-agent-glyph', "background-color", "rgb(20, 26, 29)"],
      ['[data-warm-agent="claude"] .warm-agent-glyph', "color", "rgb(221, 148, 112)"],
      ['[data-warm-agent="claude"] .warm-agent-glyph', "border-top-width", "0px"],
    ],
    devices: [
      ['.device-group[data-group="online"] .device-group-title', "color", "rgb(155, 206, 176)"],
      ['.device-row[data-online="true"] .device-card', "border-top-color", "rgb(61, 91, 80)"],
      ['.device-row[data-online="true"] .device-card', "background-image", "linear-gradient(rgb(32, 51, 46), rgb(28, 41, 40))"],
      ['.device-row[data-online="true"] .device-summary', "min-height", "76px"],
      [".device-kind-icon", "width", "34px"],
      [".device-kind-icon", "height", "38px"],
      [".device-online-badge", "color", "rgb(142, 212, 173)"],
      ['.device-row[data-online="true"] .revoke-button', "color", "rgb(223, 170, 162)"],
      ['.device-row[data-online="true"] .revoke-button', "background-color", "rgb(56, 42, 41)"],
      ['.device-row[data-online="true"] .revoke-button', "border-top-color", "rgb(98, 70, 66)"],
    ],
    agents: [
      ['[data-agent-provider="claude"] [data-agent-action]', "color", "rgb(230, 210, 156)"],
      ['[data-agent-provider="claude"] [data-agent-action]', "background-color", "rgb(50, 52, 42)"],
      ['[data-agent-provider="claude"] .agent-line', "color", "rgb(216, 198, 154)"],
      ['[data-agent-provider="kimi"] .agent-line', "color", "rgb(220, 166, 158)"],
    ],
    pairing: [
      ["#replacement-pairing-qr", "width", "126px"],
      ["#cancel-pairing", "max-width", "290px"],
      ["#cancel-pairing", "background-color", "rgb(42, 52, 56)"],
    ],
  };

  const computed = (page: Page, rows: [string, string, string][]) =>
    page.evaluate((list) => list.map(([selector, property]) => {
      const node = document.querySelector(selector);
      return [selector, property, node ? getComputedStyle(node).getPropertyValue(property) : "missing"];
    }), rows);

  it("gives the devices, agents and pairing screens and the agent overview their palette", async () => {
    const { page, context } = await site.open({
      fixedTime: NOW,
      answers: {
        get_bootstrap: { value: bootstrap({
          ...MAC, config: { browser_ids: clients.map((c) => c.id) },
          relay: { phase: "connected", logs: [], online_browser_ids: ["web_on"], browser_presence_observed_at: "2026-03-10T11:59:59Z" },
        }) },
        list_browser_authorizations: { value: clients }, get_agent_availability: { value: agentList },
        start_browser_pairing: { hold: true },
      },
    });
    await home(page);
    await page.waitForFunction(() => document.querySelectorAll("#browser-list .device-row").length === 2);
    await page.waitForFunction(() => document.querySelectorAll("#agent-readiness [data-agent-provider]").length === 3);
    expect(await computed(page, values.home)).toEqual(values.home);
    await page.click("#minimal-manage");
    await page.click('.device-row[data-online="true"] summary');
    expect(await computed(page, values.devices)).toEqual(values.devices);
    await page.click("#moonlight-back");
    await page.click('[data-warm-agent="claude"]');
    await page.waitForFunction(() => document.body.dataset.screen === "agents");
    expect(await computed(page, values.agents)).toEqual(values.agents);
    await page.click("#moonlight-back");
    await page.click("#minimal-connect");
    await page.waitForFunction(() => document.body.dataset.screen === "pairing");
    expect(await computed(page, values.pairing)).toEqual(values.pairing);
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
