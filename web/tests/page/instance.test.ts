// The service-instance entry and dialog against the fake host: its rules before any host call,
// its texts in English and Chinese (English for every other language), probing, switching and
// their failures.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import en from "../../src/i18n/locales/en.json";
import zh from "../../src/i18n/locales/zh-CN.json";
import { INSTANCE_TEXTS } from "../../src/i18n/instance-texts";
import { SCREENSHOTS, SIGNED_OUT, bootstrap, calls, release, usePageServer } from "./harness";

const site = usePageServer();

const MAC = { platform: { os: "macos", arch: "aarch64", update_target: "darwin-aarch64", os_version: "15.1" } };
const SELF_HOSTED = "https://relay.example.org:8443";
const READY = { schema_version: 1, auth_mode: "email", setup_required: false };
const CATALOGUES = { en, "zh-CN": zh } as const;
const ON_OFFICIAL = { value: bootstrap({ config: { server_url: "https://quellora.app" } }) };

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as any).__fake.calls.filter((call: { cmd: string }) => call.cmd === c).map((call: { args: unknown }) => call.args), cmd);
const statusText = (page: Page) => page.evaluate(() => document.getElementById("instance-status")!.textContent);
const isOpen = (page: Page) => page.evaluate(() => (document.getElementById("instance-dialog") as HTMLDialogElement).open);
const saveDisabled = (page: Page) => page.evaluate(() => (document.getElementById("instance-save") as HTMLButtonElement).disabled);

async function openDialog(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const entry = document.getElementById("open-instance-settings") as HTMLButtonElement | null;
    return entry !== null && !entry.classList.contains("is-hidden") && !entry.disabled;
  });
  await page.click("#open-instance-settings");
  await page.waitForFunction(() => (document.getElementById("instance-dialog") as HTMLDialogElement).open);
}

async function dialogTexts(page: Page) {
  return page.evaluate(() => {
    const of = (id: string) => document.getElementById(id)!.textContent;
    const kind = document.getElementById("instance-kind") as HTMLSelectElement;
    return {
      title: of("instance-title"), official: kind.options[0].textContent, custom: kind.options[1].textContent,
      address: of("instance-address-label"), addressHelp: of("instance-address-help"), warning: of("instance-warning"),
      confirm: of("instance-confirm-label"), cancel: of("instance-cancel"), probe: of("instance-probe"),
      save: of("instance-save"), update: of("instance-update-note"),
    };
  });
}

async function typeAddress(page: Page, address: string): Promise<void> {
  await page.selectOption("#instance-kind", "custom");
  await page.fill("#instance-origin", address);
}

async function probeAndWait(page: Page): Promise<string | null> {
  await page.click("#instance-probe");
  await page.waitForFunction(() => !(document.getElementById("instance-probe") as HTMLButtonElement).disabled);
  return statusText(page);
}

describe("texts", () => {
  for (const language of ["en", "zh-CN"] as const) {
    it(`fills the entry and the dialog from the instance table (${language})`, async () => {
      const t = INSTANCE_TEXTS[language];
      const { page, context } = await site.open({ storage: { "quellora.locale": language }, answers: { get_bootstrap: ON_OFFICIAL } });
      await openDialog(page);
      expect(await page.textContent("#open-instance-settings")).toBe(`${t.title} · ${t.official}`);
      expect(await dialogTexts(page)).toEqual({
        title: t.title, official: t.official, custom: t.custom, address: t.address, addressHelp: t.addressHelp,
        warning: t.warning, confirm: t.confirm, cancel: t.cancel, probe: t.probe, save: t.save, update: t.update,
      });
      expect(await page.inputValue("#instance-kind")).toBe("official");
      expect(await page.inputValue("#instance-origin")).toBe("https://quellora.app");
      expect(await page.evaluate(() => (document.getElementById("instance-origin") as HTMLInputElement).readOnly)).toBe(true);
      await context.close();
    });
  }

  it("uses English for every other language, and follows a language switch", async () => {
    const { page, context } = await site.open({
      storage: { "quellora.locale": "ar" },
      answers: { get_bootstrap: { value: bootstrap({ config: { server_url: SELF_HOSTED, ui_language: "ar" } }) } },
    });
    await openDialog(page);
    expect(await page.textContent("#open-instance-settings")).toBe(`${INSTANCE_TEXTS.en.title} · ${SELF_HOSTED}`);
    expect((await dialogTexts(page)).warning).toBe(INSTANCE_TEXTS.en.warning);
    expect(await page.inputValue("#instance-kind")).toBe("custom");
    expect(await page.inputValue("#instance-origin")).toBe(SELF_HOSTED);
    expect(await page.evaluate(() => (document.getElementById("instance-origin") as HTMLInputElement).readOnly)).toBe(false);
    await page.evaluate(() => (document.getElementById("instance-dialog") as HTMLDialogElement).close());
    await page.click("#open-settings");
    await page.click('[data-language="zh-CN"]');
    await page.waitForFunction((title) => document.getElementById("instance-title")!.textContent === title, INSTANCE_TEXTS["zh-CN"].title);
    expect(await page.textContent("#open-instance-settings")).toBe(`${INSTANCE_TEXTS["zh-CN"].title} · ${SELF_HOSTED}`);
    await context.close();
  });
});

describe("rules", () => {
  // Refused by the page itself: the host is never asked.
  const REFUSED: Array<[string, "failure" | "invalid"]> = [
    ["https://relay.example.org/api", "failure"],
    ["https://relay.example.org/?team=1", "failure"],
    ["https://relay.example.org/#", "failure"],
    ["https://ada:secret@relay.example.org", "failure"],
    ["http://relay.example.org", "failure"],
    ["http://192.168.1.20:3000", "failure"],
    ["relay.example.org", "failure"],
    // Loopback forms that the window's policy cannot reach over plain HTTP.
    ["http://[::1]:8080", "invalid"],
    ["http://[0:0:0:0:0:0:0:1]", "invalid"],
    ["http://127.0.0.2:8080", "invalid"],
    ["http://2130706434", "invalid"],
  ];

  for (const language of ["en", "zh-CN"] as const) {
    it(`refuses addresses before asking the host, with the right text (${language})`, async () => {
      const t = INSTANCE_TEXTS[language];
      const { page, context } = await site.open({ storage: { "quellora.locale": language }, answers: { probe_instance: { value: READY } } });
      await openDialog(page);
      for (const [address, expected] of REFUSED) {
        await typeAddress(page, address);
        expect(await probeAndWait(page), address).toBe(expected === "invalid" ? CATALOGUES[language].serverUrlInvalidError : t.failure);
        expect(await saveDisabled(page), address).toBe(true);
      }
      expect(await callsOf(page, "probe_instance")).toEqual([]);

      // Plain HTTP to the two loopback hosts the policy reaches goes to the host, as an origin.
      const accepted: Array<[string, string]> = [
        ["http://LOCALHOST:8080/", "http://localhost:8080"],
        ["http://127.1:3000", "http://127.0.0.1:3000"],
        ["  HTTPS://Relay.Example.ORG:443/ ", "https://relay.example.org"],
        ["https://[::1]:8443", "https://[::1]:8443"],
      ];
      for (const [address] of accepted) {
        await typeAddress(page, address);
        expect(await probeAndWait(page), address).toBe(t.ready);
      }
      expect(await callsOf(page, "probe_instance")).toEqual(accepted.map(([, origin]) => ({ serverUrl: origin })));
      await context.close();
    });
  }

  it("refuses a stored loopback address the page cannot reach, and leaves the settings alone", async () => {
    const stored = "http://127.0.0.2:8080";
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ config: { server_url: stored } }) },
        probe_instance: { value: READY },
      },
    });
    await openDialog(page);
    expect(await page.textContent("#open-instance-settings")).toBe(`${INSTANCE_TEXTS.en.title} · ${stored}`);
    expect(await page.inputValue("#instance-origin")).toBe(stored);
    expect(await probeAndWait(page)).toBe(en.serverUrlInvalidError);
    await page.check("#instance-confirm");
    expect(await saveDisabled(page)).toBe(true);
    expect(await calls(page)).not.toEqual(expect.arrayContaining(["probe_instance"]));
    expect((await calls(page)).filter((cmd) => /save_settings|switch_instance|validate_config/.test(cmd))).toEqual([]);
    await context.close();
  });
});

describe("probing", () => {
  it("says checking, then ready or set-up needed; Switch needs the tick and a fresh probe", async () => {
    const { page, context } = await site.open({ storage: { "quellora.locale": "zh-CN" }, answers: { probe_instance: { hold: true } } });
    const t = INSTANCE_TEXTS["zh-CN"];
    await openDialog(page);
    await typeAddress(page, SELF_HOSTED);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("instance-origin");
    await page.click("#instance-probe");
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    expect(await statusText(page)).toBe(t.checking);
    expect(await page.evaluate(() => (document.getElementById("instance-probe") as HTMLButtonElement).disabled)).toBe(true);
    await release(page, "probe_instance", { value: { ...READY, setup_required: true } });
    await page.waitForFunction((s) => document.getElementById("instance-status")!.textContent === s, t.setup);
    expect(await saveDisabled(page)).toBe(true);
    await page.check("#instance-confirm");
    expect(await saveDisabled(page)).toBe(false);
    // Editing the address afterwards takes the probe back.
    await page.type("#instance-origin", "0");
    expect(await saveDisabled(page)).toBe(true);
    expect(await page.isChecked("#instance-confirm")).toBe(false);
    expect(await statusText(page)).toBe("");
    await page.check("#instance-confirm");
    expect(await saveDisabled(page)).toBe(true);
    await context.close();
  });

  it("drops an answer that arrives after the kind changed, and shows the one failure text for a host failure", async () => {
    const { page, context } = await site.open({ answers: { probe_instance: { hold: true } } });
    await openDialog(page);
    await typeAddress(page, SELF_HOSTED);
    await page.click("#instance-probe");
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    await page.selectOption("#instance-kind", "official");
    expect(await page.inputValue("#instance-origin")).toBe("https://quellora.app");
    await release(page, "probe_instance", { value: READY });
    await page.waitForFunction(() => !(document.getElementById("instance-probe") as HTMLButtonElement).disabled);
    expect(await statusText(page)).toBe("");
    await page.check("#instance-confirm");
    expect(await saveDisabled(page)).toBe(true);

    await page.evaluate(() => ((window as any).__fake.answers.probe_instance = { error: "quellora:server_components_forbidden" }));
    expect(await probeAndWait(page)).toBe(INSTANCE_TEXTS.en.failure);
    await page.evaluate(() => ((window as any).__fake.answers.probe_instance = { error: "quellora:instance_probe_failed" }));
    expect(await probeAndWait(page)).toBe(INSTANCE_TEXTS.en.failure);
    expect(await page.textContent("#toast")).toBe("");
    // Cancel closes and forgets.
    await page.click("#instance-cancel");
    expect(await isOpen(page)).toBe(false);
    await context.close();
  });
});

describe("switching", () => {
  const switchedTo = bootstrap({ ...SIGNED_OUT, config: { server_url: SELF_HOSTED, device_id: "mac_0123456789abcdef" } });

  async function readyToSwitch(page: Page): Promise<void> {
    await openDialog(page);
    await typeAddress(page, SELF_HOSTED);
    expect(await probeAndWait(page)).toBe(INSTANCE_TEXTS.en.ready);
    await page.check("#instance-confirm");
  }

  it("switches: the dialog holds while the host works, then the sign-in view of the new service", async () => {
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: ON_OFFICIAL, probe_instance: { value: READY }, switch_instance: { hold: true },
        list_browser_authorizations: { hold: true },
      },
    });
    await readyToSwitch(page);
    await page.click("#instance-save");
    await page.waitForFunction(() => (window as any).__fake.held.some((h: { cmd: string }) => h.cmd === "switch_instance"));
    expect(await callsOf(page, "switch_instance")).toEqual([
      { serverUrl: SELF_HOSTED, previousServerUrl: "https://quellora.app", confirmed: true },
    ]);
    expect(await page.evaluate(() => ({
      inert: document.getElementById("instance-form")!.inert,
      entry: (document.getElementById("open-instance-settings") as HTMLButtonElement).disabled,
    }))).toEqual({ inert: true, entry: true });
    expect(await saveDisabled(page)).toBe(true);
    await page.keyboard.press("Escape");
    expect(await isOpen(page)).toBe(true);

    await release(page, "switch_instance", { value: switchedTo });
    await page.waitForFunction(() => !(document.getElementById("instance-dialog") as HTMLDialogElement).open);
    expect(await page.evaluate(() => document.getElementById("login-view")!.classList.contains("is-hidden"))).toBe(false);
    await page.waitForFunction(() => document.activeElement?.id === "login-button");
    expect(await page.textContent("#open-instance-settings")).toBe(`${INSTANCE_TEXTS.en.title} · ${SELF_HOSTED}`);
    // The list request of the old service, still in flight, is dropped when it answers.
    await release(page, "list_browser_authorizations", {
      value: [{ id: "web_old", name: "Old client", client_version: null, key_id: "k", created_at: "2026-01-01T00:00:00Z", last_seen_at: null }],
    });
    await page.waitForTimeout(50);
    expect(await page.evaluate(() => document.querySelectorAll("#browser-list [data-revoke-browser]").length)).toBe(0);
    await context.close();
  });

  it("forgets a pending update: the card is hidden and the host told there is none", async () => {
    const update = { rid: 7, version: "0.3.35", currentVersion: "0.3.34", date: null, body: null };
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: ON_OFFICIAL, "plugin:updater|check": { value: update },
        probe_instance: { value: READY }, switch_instance: { value: switchedTo },
      },
    });
    await page.waitForFunction(() => !document.getElementById("update-card")?.classList.contains("is-hidden"));
    await page.waitForFunction(() => (window as any).__fake.calls.some((c: { cmd: string }) => c.cmd === "set_update_available"));
    await readyToSwitch(page);
    await page.click("#instance-save");
    await page.waitForFunction(() => !(document.getElementById("instance-dialog") as HTMLDialogElement).open);
    expect(await page.evaluate(() => document.getElementById("update-card")!.classList.contains("is-hidden"))).toBe(true);
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: { cmd: string }) => c.cmd === "set_update_available").length === 2);
    expect(await callsOf(page, "set_update_available")).toEqual([{ available: true }, { available: false }]);
    await context.close();
  });

  it("keeps the dialog open after a failed switch, with the reset-failure text and the host's state", async () => {
    const { page, context } = await site.open({
      storage: { "quellora.locale": "zh-CN" },
      answers: { probe_instance: { value: READY }, switch_instance: { error: "quellora:instance_cleanup_failed" } },
    });
    await openDialog(page);
    await typeAddress(page, SELF_HOSTED);
    await probeAndWait(page);
    await page.check("#instance-confirm");
    const before = (await calls(page)).filter((cmd) => cmd === "get_bootstrap").length;
    await page.evaluate((b) => ((window as any).__fake.answers.get_bootstrap = { value: b }), switchedTo);
    await page.click("#instance-save");
    await page.waitForFunction((s) => document.getElementById("instance-status")!.textContent === s, INSTANCE_TEXTS["zh-CN"].resetFailure);
    expect(await isOpen(page)).toBe(true);
    expect((await calls(page)).filter((cmd) => cmd === "get_bootstrap").length).toBe(before + 1);
    expect(await saveDisabled(page)).toBe(true);
    expect(await page.isChecked("#instance-confirm")).toBe(false);
    expect(await page.evaluate(() => document.getElementById("instance-form")!.inert)).toBe(false);
    expect(await page.textContent("#toast")).toBe("");
    // The reloaded state is rendered behind the dialog.
    expect(await page.evaluate(() => document.getElementById("login-view")!.classList.contains("is-hidden"))).toBe(false);
    await context.close();
  });

  it("cannot be opened while another long operation runs", async () => {
    const { page, context } = await site.open({
      answers: {
        list_browser_authorizations: {
          value: [{ id: "web_1", name: "Firefox", client_version: "1.0", key_id: "k", created_at: "2026-01-01T00:00:00Z", last_seen_at: null }],
        },
        revoke_browser_authorization: { hold: true },
      },
    });
    await page.waitForSelector("#browser-list [data-revoke-browser]");
    await page.click("#browser-list [data-revoke-browser]");
    await page.click("#confirm-revoke-browser");
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    await page.evaluate(() => document.getElementById("open-instance-settings")!.click());
    expect(await isOpen(page)).toBe(false);
    await context.close();
  });
});

describe("screenshots", () => {
  for (const [layout, extra] of [["one-page", {}], ["compact", MAC]] as const) {
    for (const language of ["en", "ar"] as const) {
      it(`dialog, ${layout}, ${language}`, async () => {
        const { page, context } = await site.open({
          storage: { "quellora.locale": language },
          answers: {
            get_bootstrap: { value: bootstrap({ ...extra, config: { server_url: SELF_HOSTED, ui_language: language } }) },
            probe_instance: { value: READY },
          },
        });
        await openDialog(page);
        await typeAddress(page, "http://[::1]:8080");
        await probeAndWait(page);
        mkdirSync(SCREENSHOTS, { recursive: true });
        await page.screenshot({ path: join(SCREENSHOTS, `instance-${layout}-${language}.png`) });
        await context.close();
      });
    }
  }
});
