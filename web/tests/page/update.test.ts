// The update card against the fake host: automatic and user checks, the card's faces while it
// downloads, installs and restarts, a failed download, a restart that fails after the update
// was installed, and "Later".
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import en from "../../src/i18n/locales/en.json";
import ar from "../../src/i18n/locales/ar.json";
import { SCREENSHOTS, bootstrap, dispatch, release, usePageServer } from "./harness";

const site = usePageServer();

const OFFICIAL = bootstrap({ config: { server_url: "https://quellora.app" } });
const RECORD = { rid: 7, version: "0.3.35", currentVersion: "0.3.34", date: null, body: JSON.stringify({ en: "Faster start-up" }) };

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as any).__fake.calls.filter((call: { cmd: string }) => call.cmd === c).map((call: { args: unknown }) => call.args), cmd);

const card = (page: Page) =>
  page.evaluate(() => {
    const byId = (id: string) => document.getElementById(id)!;
    const install = byId("install-update") as HTMLButtonElement;
    return {
      hidden: byId("update-card").classList.contains("is-hidden"),
      title: byId("update-title").textContent,
      detail: byId("update-detail").textContent,
      button: install.textContent,
      disabled: install.disabled,
      progressHidden: byId("update-progress").classList.contains("is-hidden"),
      progress: byId("update-progress").getAttribute("aria-valuenow"),
      toast: byId("toast").textContent,
    };
  });

async function waitForCard(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const found = document.getElementById("update-card");
    return !!found && !found.classList.contains("is-hidden");
  });
}

const progress = (page: Page, event: string, data: Record<string, number> = {}) =>
  dispatch(page, "updater-progress", { rid: 7, event, data });

describe("update card", () => {
  it("shows a found update with its notes on the official service and tells the host", async () => {
    const { page } = await site.open({
      answers: { get_bootstrap: { value: OFFICIAL }, "plugin:updater|check": { value: RECORD } },
    });
    await waitForCard(page);
    expect(await callsOf(page, "plugin:updater|check")).toEqual([{ target: "linux-x86_64", timeout: 15000 }]);
    expect(await card(page)).toMatchObject({
      title: en.updateVersion.replace("{version}", "0.3.35"), detail: "Faster start-up", button: en.updateRestart,
    });
    await page.waitForFunction(() => (window as any).__fake.calls.some((c: { cmd: string }) => c.cmd === "set_update_available"));
    expect(await callsOf(page, "set_update_available")).toEqual([{ available: true }]);
  });

  it("never checks on its own for a self-hosted service; the tray's check item does", async () => {
    const { page } = await site.open({ answers: { "plugin:updater|check": { value: null } } });
    await page.waitForSelector("#home-view:not(.is-hidden)");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    expect(await callsOf(page, "plugin:updater|check")).toEqual([]);
    await dispatch(page, "check-for-updates", null);
    await page.waitForFunction(() => document.getElementById("toast")!.textContent === "Quellora is up to date.");
    expect(await callsOf(page, "plugin:updater|check")).toHaveLength(1);
  });

  it("follows the download, then restarts; a failed restart leaves the update installed and offers the restart", async () => {
    const { page } = await site.open({
      answers: {
        get_bootstrap: { value: OFFICIAL },
        "plugin:updater|check": { value: RECORD },
        "plugin:updater|download_and_install": { hold: true },
        "plugin:process|restart": { hold: true },
      },
    });
    await waitForCard(page);
    await page.click("#install-update");
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    expect(await card(page)).toMatchObject({ detail: en.verifyingUpdate, button: en.downloadingUpdate, progressHidden: false, progress: null });
    await progress(page, "Started", { contentLength: 1000 });
    expect((await card(page)).progress).toBe("0");
    await progress(page, "Progress", { chunkLength: 250 });
    expect((await card(page)).progress).toBe("25");
    await progress(page, "Finished");
    expect(await card(page)).toMatchObject({ progress: "100", detail: en.installingUpdate, button: en.downloadingUpdate });
    expect(await page.getAttribute("#language-picker", "aria-disabled")).toBe("true");

    await release(page, "plugin:updater|download_and_install", { value: null });
    await page.waitForFunction(() => (window as any).__fake.held.some((h: { cmd: string }) => h.cmd === "plugin:process|restart"));
    expect(await card(page)).toMatchObject({ detail: en.installingUpdate, button: en.restarting });

    await release(page, "plugin:process|restart", { error: "quellora:relay_stop_failed" });
    await page.waitForFunction((text) => document.getElementById("update-detail")!.textContent === text, en.updateInstalledDetail);
    const after = await card(page);
    expect(after).toMatchObject({ hidden: false, button: en.restartNow, disabled: false, progressHidden: true, toast: en.relayStopError });
    expect(after.detail).not.toBe(en.updateFailed);
    expect(await page.getAttribute("#language-picker", "aria-disabled")).toBeNull();

    // Offering the restart again restarts; it does not download a second time.
    await page.click("#install-update");
    await page.waitForFunction(() => (window as any).__fake.held.some((h: { cmd: string }) => h.cmd === "plugin:process|restart"));
    expect(await callsOf(page, "plugin:updater|download_and_install")).toHaveLength(1);
    expect(await callsOf(page, "plugin:process|restart")).toHaveLength(2);
  });

  it("a download that fails says so and offers a retry", async () => {
    const { page } = await site.open({
      answers: {
        get_bootstrap: { value: OFFICIAL },
        "plugin:updater|check": { value: { ...RECORD, body: null } },
        "plugin:updater|download_and_install": { error: "quellora:update_failed" },
      },
    });
    await waitForCard(page);
    expect((await card(page)).detail).toBe(en.updateDefaultDetail);
    await page.click("#install-update");
    await page.waitForFunction((text) => document.getElementById("update-detail")!.textContent === text, en.updateFailed);
    expect(await card(page)).toMatchObject({ button: en.retryUpdate, progressHidden: true, toast: en.updateFailed });
    expect(await callsOf(page, "plugin:process|restart")).toEqual([]);
  });

  it("\"Later\" closes the update, hides the card and tells the host", async () => {
    const { page } = await site.open({
      answers: { get_bootstrap: { value: OFFICIAL }, "plugin:updater|check": { value: RECORD } },
    });
    await waitForCard(page);
    await page.click("#update-later");
    await page.waitForFunction(() => document.getElementById("update-card")!.classList.contains("is-hidden"));
    expect(await callsOf(page, "plugin:updater|close")).toEqual([{ rid: 7 }]);
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: { cmd: string }) => c.cmd === "set_update_available").length === 2);
    expect(await callsOf(page, "set_update_available")).toEqual([{ available: true }, { available: false }]);
  });

  it("shows the card in English and Arabic", async () => {
    mkdirSync(SCREENSHOTS, { recursive: true });
    for (const [language, table] of [["en", en], ["ar", ar]] as const) {
      const { page } = await site.open({
        languages: [language],
        answers: { get_bootstrap: { value: OFFICIAL }, "plugin:updater|check": { value: RECORD } },
      });
      await waitForCard(page);
      expect((await card(page)).title).toBe(table.updateVersion.replace("{version}", "0.3.35"));
      await (await page.$("#update-card"))!.screenshot({ path: join(SCREENSHOTS, `update-card-${language}.png`) });
    }
  });
});
