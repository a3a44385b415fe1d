// The client list against the fake host: times, versions and names (always as text), online
// marks in the compact layout, loading failures, and revoking a client with its confirmations.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import en from "../../src/i18n/locales/en.json";
import ar from "../../src/i18n/locales/ar.json";
import { SCREENSHOTS, bootstrap, calls, release, dispatch, usePageServer } from "./harness";

const site = usePageServer();

const NOW = "2026-03-10T12:00:00Z";
const MAC = { platform: { os: "macos", arch: "aarch64", update_target: "darwin-aarch64", os_version: "15.1" } };
// A client may call itself anything; this name must show as these very characters.
const MARKUP = `<img src=x onerror="window.__injected=1"><b>Ada</b> · Firefox`;

const client = (id: string, name: string, version: string | null, created: string, seen: string | null) =>
  ({ client_version: version, id, name, key_id: `key_${id}`, created_at: created, last_seen_at: seen });
const SAFARI = client("web_aaa", "Quellora · Safari · iOS 18.2", "2.4.0", "2026-03-05T09:07:00Z", "2026-03-10T11:55:00Z");
const MARKED = client("web_bbb", MARKUP, null, "2026-02-01T18:30:00Z", null);
const CHROME = client("web_ccc", "Quellora · Chrome · Android 15", "2.3.1", "2025-12-24T08:00:00Z", "2026-03-02T10:00:00Z");
const LIST = [SAFARI, MARKED, CHROME];
const IDS = LIST.map((entry) => entry.id);

const fill = (template: string, values: Record<string, string>) => template.replace(/\{(\w+)\}/g, (_, key: string) => values[key] ?? "");

async function oneRows(page: Page) {
  return page.$$eval("#browser-list .browser-row", (rows) =>
    rows.map((row) => ({
      id: (row as HTMLElement).dataset.browserId,
      lines: [...row.querySelectorAll(".browser-text p")].map((p) => p.textContent),
      button: row.querySelector("[data-revoke-browser]")!.getAttribute("aria-label"),
    })),
  );
}

async function compactGroups(page: Page) {
  return page.$$eval("#browser-list .device-group", (groups) =>
    groups.map((group) => ({
      title: group.querySelector(".device-group-title")!.textContent,
      rows: [...group.querySelectorAll(".device-row")].map((row) => ({
        online: (row as HTMLElement).dataset.online,
        title: row.querySelector(".device-title")!.textContent,
        meta: row.querySelector(".device-meta")!.textContent,
        kind: row.querySelector("svg")!.dataset.kind,
        summary: row.querySelector("summary")!.getAttribute("title"),
      })),
    })),
  );
}

const noInjection = (page: Page) =>
  page.evaluate(() => ({
    injected: (window as any).__injected ?? null,
    elements: document.querySelectorAll("#browser-list img, #browser-list b, #revoke-browser-dialog img, #revoke-browser-dialog b, #toast img, #toast b").length,
  }));

describe("one-page list", () => {
  it("shows each client's name as text, its version, and when it was authorized and last used (en)", async () => {
    const { page, context } = await site.open({
      fixedTime: NOW,
      answers: {
        get_bootstrap: { value: bootstrap({ config: { browser_ids: IDS } }) },
        list_browser_authorizations: { value: LIST },
      },
    });
    await page.waitForFunction(() => document.querySelectorAll("#browser-list .browser-row").length === 3);
    expect(await oneRows(page)).toEqual([
      { id: "web_aaa", lines: [SAFARI.name, "Client version 2.4.0", "Authorized Mar 5, 09:07 AM · last used Mar 10, 11:55 AM"], button: `Revoke access for ${SAFARI.name}` },
      { id: "web_bbb", lines: [MARKUP, "Client version unknown", "Authorized Feb 1, 06:30 PM"], button: `Revoke access for ${MARKUP}` },
      { id: "web_ccc", lines: [CHROME.name, "Client version 2.3.1", "Authorized Dec 24, 08:00 AM · last used Mar 2, 10:00 AM"], button: `Revoke access for ${CHROME.name}` },
    ]);
    expect(await page.textContent("#browser-count")).toBe("3 authorized");
    expect(await noInjection(page)).toEqual({ injected: null, elements: 0 });
    expect(await page.evaluate(() => document.getElementById("new-pairing")!.classList.contains("is-hidden"))).toBe(false);
    // A status event redraws the rows; the revoke button that had focus keeps it.
    await page.focus('[data-revoke-browser="web_ccc"]');
    await dispatch(page, "relay-status", { phase: "starting", logs: [] });
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.revokeBrowser)).toBe("web_ccc");
    await context.close();
  });

  it("writes the times in the language's own format, and a dash for a time it cannot read (ar)", async () => {
    const odd = client("web_ddd", "Laptop", "1.0.0", "not a time", "2026-03-09T23:59:00Z");
    const { page, context } = await site.open({
      fixedTime: NOW,
      storage: { "quellora.locale": "ar" },
      answers: { list_browser_authorizations: { value: [SAFARI, odd] } },
    });
    await page.waitForFunction(() => document.querySelectorAll("#browser-list .browser-row").length === 2);
    const format = (iso: string) =>
      new Intl.DateTimeFormat("ar", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", timeZone: "UTC" }).format(new Date(iso));
    const rows = await oneRows(page);
    expect(rows[0].lines).toEqual([
      SAFARI.name, fill(ar.clientVersion, { version: "2.4.0" }),
      `${fill(ar.authorizedAt, { time: format(SAFARI.created_at) })} · ${fill(ar.lastUsed, { time: format(SAFARI.last_seen_at!) })}`,
    ]);
    expect(rows[0].lines[2]).toContain("مارس");
    expect(rows[1].lines[2]).toBe(`${fill(ar.authorizedAt, { time: "—" })} · ${fill(ar.lastUsed, { time: format(odd.last_seen_at!) })}`);
    await context.close();
  });

  it("shows loading, then a failure box whose Reload loads again and takes the focus", async () => {
    const { page, context } = await site.open({ answers: { list_browser_authorizations: { hold: true } } });
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    expect(await page.getAttribute("#browser-list", "aria-busy")).toBe("true");
    expect(await page.textContent("#browser-list")).toContain(en.loadingBrowsers);
    expect(await page.textContent("#browser-count")).toBe(en.loadingCount);
    expect(await page.evaluate(() => (document.getElementById("new-pairing") as HTMLButtonElement).disabled)).toBe(true);
    await release(page, "list_browser_authorizations", { error: "quellora:browser_access_failed" });
    await page.waitForSelector("#browser-list [role=alert] [data-reload-browsers]");
    expect(await page.textContent("#browser-list [role=alert]")).toBe(`!${en.loadingBrowserError}${en.loadingBrowserErrorHelp}${en.reload}`);
    expect(await page.getAttribute("#browser-list", "aria-busy")).toBeNull();
    expect(await page.textContent("#toast")).toBe("");

    await page.click("[data-reload-browsers]");
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    await release(page, "list_browser_authorizations", { value: [] });
    await page.waitForSelector("#browser-list [data-add-browser]");
    expect(await page.textContent("#browser-list")).toBe(`+${en.noBrowsers}${en.noBrowsersHelp}${en.addFirstBrowser}`);
    expect(await page.evaluate(() => document.getElementById("new-pairing")!.classList.contains("is-hidden"))).toBe(true);
    await page.waitForFunction(() => document.activeElement?.id === "browser-list");
    expect(await page.textContent("#browser-count")).toBe("0 authorized");
    await context.close();
  });
  it("drops a list answer that arrives after signing out forgot the list", async () => {
    const { page, context } = await site.open({
      answers: {
        list_browser_authorizations: { hold: true },
        logout: { value: bootstrap({ secrets: { device_token: false, e2ee_key: false }, config: { browser_ids: [] } }) },
      },
    });
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    await page.click("#logout-button");
    await page.click("#confirm-logout");
    await page.waitForFunction(() => document.getElementById("home-view")!.classList.contains("is-hidden"));
    await release(page, "list_browser_authorizations", { value: LIST });
    await page.waitForTimeout(50);
    expect(await page.evaluate(() => document.querySelectorAll("#browser-list [data-revoke-browser]").length)).toBe(0);
    await context.close();
  });
});

describe("revoking", () => {
  it("asks with the name as text, marks the confirmation busy, then removes the client and says so", async () => {
    const after = bootstrap({ config: { browser_ids: ["web_aaa", "web_ccc"] } });
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ config: { browser_ids: IDS } }) },
        list_browser_authorizations: { value: LIST },
        revoke_browser_authorization: { hold: true },
      },
    });
    await page.waitForSelector('[data-revoke-browser="web_bbb"]');
    await page.click('[data-revoke-browser="web_bbb"]');
    await page.waitForFunction(() => (document.getElementById("revoke-browser-dialog") as HTMLDialogElement).open);
    expect(await page.textContent("#revoke-browser-dialog p")).toBe(`${en.revokePrefix}${MARKUP}${en.revokeSuffix}`);
    expect(await page.textContent("#revoke-title")).toBe(en.revokeQuestion);

    await page.click("#confirm-revoke-browser");
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    expect(await page.evaluate(() => (window as any).__fake.calls.filter((c: any) => c.cmd === "revoke_browser_authorization").map((c: any) => c.args)))
      .toEqual([{ browserId: "web_bbb" }]);
    expect(await page.evaluate(() => {
      const confirm = document.getElementById("confirm-revoke-browser")!;
      return {
        text: confirm.textContent, busy: confirm.getAttribute("aria-busy"), disabled: confirm.getAttribute("aria-disabled"),
        keep: (document.getElementById("cancel-revoke-browser") as HTMLButtonElement).disabled,
        revokes: [...document.querySelectorAll<HTMLButtonElement>("[data-revoke-browser]")].every((b) => b.disabled === false),
      };
    })).toEqual({ text: en.revoking, busy: "true", disabled: "true", keep: true, revokes: true });
    // A second confirmation and Escape do nothing while the host works.
    await page.evaluate(() => document.getElementById("confirm-revoke-browser")!.click());
    await page.keyboard.press("Escape");
    expect(await page.evaluate(() => (document.getElementById("revoke-browser-dialog") as HTMLDialogElement).open)).toBe(true);
    expect((await calls(page)).filter((cmd) => cmd === "revoke_browser_authorization")).toHaveLength(1);

    await release(page, "revoke_browser_authorization", { value: after });
    await page.waitForFunction(() => !(document.getElementById("revoke-browser-dialog") as HTMLDialogElement).open);
    expect((await oneRows(page)).map((row) => row.id)).toEqual(["web_aaa", "web_ccc"]);
    expect(await page.textContent("#toast")).toBe(`Access revoked for ${MARKUP}`);
    expect(await page.textContent("#confirm-revoke-browser")).toBe(en.revokeAccess);
    expect(await page.getAttribute("#confirm-revoke-browser", "aria-busy")).toBeNull();
    await page.waitForFunction(() => document.activeElement?.id === "new-pairing");
    expect(await noInjection(page)).toEqual({ injected: null, elements: 0 });
    // The list is not asked for again; the answer's state is applied.
    expect((await calls(page)).filter((cmd) => cmd === "list_browser_authorizations")).toHaveLength(1);
    await context.close();
  });

  it("keeps the dialog after a failure while the client is still listed, and closes it when it is gone", async () => {
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ config: { browser_ids: IDS } }) },
        list_browser_authorizations: { value: LIST },
        revoke_browser_authorization: { error: "quellora:credential_access_failed" },
      },
    });
    await page.waitForSelector('[data-revoke-browser="web_aaa"]');
    await page.click('[data-revoke-browser="web_aaa"]');
    await page.click("#confirm-revoke-browser");
    await page.waitForFunction((t) => document.getElementById("toast")!.textContent === t, en.credentialAccessError);
    expect(await page.evaluate(() => (document.getElementById("revoke-browser-dialog") as HTMLDialogElement).open)).toBe(true);
    await page.waitForFunction(() => document.activeElement?.id === "confirm-revoke-browser");
    const counts = (list: string[]) => ({ bootstrap: list.filter((c) => c === "get_bootstrap").length, list: list.filter((c) => c === "list_browser_authorizations").length });
    expect(counts(await calls(page))).toEqual({ bootstrap: 2, list: 2 });
    expect(await page.textContent("#confirm-revoke-browser")).toBe(en.revokeAccess);
    expect(await page.evaluate(() => (document.getElementById("cancel-revoke-browser") as HTMLButtonElement).disabled)).toBe(false);

    // Revoked meanwhile after all: the reloaded list no longer holds it.
    await page.evaluate((rest) => {
      const fake = (window as any).__fake;
      fake.answers.list_browser_authorizations = { value: rest };
      fake.answers.revoke_browser_authorization = { error: "something without a code" };
    }, [MARKED, CHROME]);
    await page.evaluate(() => (document.getElementById("toast")!.textContent = ""));
    await page.click("#confirm-revoke-browser");
    await page.waitForFunction((t) => document.getElementById("toast")!.textContent === t, en.browserAccessError);
    await page.waitForFunction(() => !(document.getElementById("revoke-browser-dialog") as HTMLDialogElement).open);
    expect((await oneRows(page)).map((row) => row.id)).toEqual(["web_bbb", "web_ccc"]);
    await page.waitForFunction(() => document.activeElement?.id === "new-pairing");
    await context.close();
  });

  it("shows the sign-in view after the last client is revoked off macOS", async () => {
    const only = bootstrap({ config: { browser_ids: ["web_aaa"] } });
    const none = bootstrap({ config: { browser_ids: [] }, secrets: { device_token: true, e2ee_key: false } });
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: only }, list_browser_authorizations: { value: [SAFARI] },
        revoke_browser_authorization: { value: none },
      },
    });
    await page.waitForSelector('[data-revoke-browser="web_aaa"]');
    await page.click('[data-revoke-browser="web_aaa"]');
    await page.click("#confirm-revoke-browser");
    await page.waitForFunction(() => document.getElementById("home-view")!.classList.contains("is-hidden"));
    expect(await page.evaluate(() => document.getElementById("login-view")!.classList.contains("is-hidden"))).toBe(false);
    await page.waitForFunction(() => document.activeElement?.id === "login-button");
    expect(await page.textContent("#toast")).toBe(`Access revoked for ${SAFARI.name}`);
    await context.close();
  });

  it("keeps access when asked to, and revokes nothing", async () => {
    const { page, context } = await site.open({ answers: { list_browser_authorizations: { value: [SAFARI] } } });
    await page.waitForSelector('[data-revoke-browser="web_aaa"]');
    await page.click('[data-revoke-browser="web_aaa"]');
    await page.click("#cancel-revoke-browser");
    expect(await page.evaluate(() => (document.getElementById("revoke-browser-dialog") as HTMLDialogElement).open)).toBe(false);
    // A confirmation without a chosen client does nothing.
    await page.evaluate(() => document.getElementById("confirm-revoke-browser")!.click());
    expect(await calls(page)).not.toContain("revoke_browser_authorization");
    await context.close();
  });
});

describe("compact list", () => {
  const presence = (observedAt: string) => ({
    phase: "connected", logs: [], online_browser_ids: ["web_aaa"], browser_presence_observed_at: observedAt,
  });

  it("groups online clients first, names them by their parts, and the online mark expires after 6 s", async () => {
    const { page, context } = await site.open({
      fixedTime: NOW,
      answers: {
        get_bootstrap: { value: bootstrap({ ...MAC, config: { browser_ids: IDS }, relay: presence("2026-03-10T11:59:59Z") }) },
        list_browser_authorizations: { value: LIST },
      },
    });
    await page.waitForFunction(() => document.querySelectorAll("#browser-list .device-row").length === 3);
    expect(await compactGroups(page)).toEqual([
      { title: `${en.deviceOnlineGroup}1`, rows: [{ online: "true", title: `Safari${en.deviceOnline}`, meta: "iOS 18.2", kind: "phone", summary: SAFARI.name }] },
      {
        title: `${en.deviceOtherGroup}2`,
        rows: [
          { online: "false", title: "<img src=x onerror=\"window.__injected=1\"><b>Ada</b>", meta: "Firefox · Authorized Feb 1", kind: "browser", summary: MARKUP },
          { online: "false", title: "Chrome", meta: "Android 15 · last used Mar 2", kind: "phone", summary: CHROME.name },
        ],
      },
    ]);
    expect(await page.textContent("#minimal-manage-count")).toBe("3 authorized");
    expect(await page.getAttribute("#minimal-manage", "aria-label")).toBe(`${en.minimalManageDevices} · 3 authorized`);
    expect(await page.textContent("#device-page-total")).toBe("3 devices");
    expect(await noInjection(page)).toEqual({ injected: null, elements: 0 });

    // Open a card: the redraw keeps it open.
    await page.click("#minimal-manage");
    await page.click('details[data-browser-id="web_ccc"] summary');
    expect(await page.textContent('details[data-browser-id="web_ccc"] .device-detail')).toBe(
      `${CHROME.name}Client version 2.3.1Authorized Dec 24, 08:00 AM · last used Mar 2, 10:00 AM${en.revokeAccess}`,
    );
    await page.clock.setFixedTime(new Date("2026-03-10T12:00:05.000Z"));
    await page.waitForFunction(() => document.querySelectorAll(".device-group").length === 1);
    const [only] = await compactGroups(page);
    expect(only.title).toBe(`${en.deviceOtherGroup}3`);
    expect(only.rows[0]).toMatchObject({ online: "false", title: "Safari", meta: "iOS 18.2 · last used 5 minutes ago" });
    expect(await page.evaluate(() => (document.querySelector('details[data-browser-id="web_ccc"]') as HTMLDetailsElement).open)).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.closest("details")?.dataset.browserId)).toBe("web_ccc");

    // A fresh presence report marks it online again at once.
    await dispatch(page, "relay-status", presence("2026-03-10T12:00:04Z"));
    expect((await compactGroups(page)).map((group) => group.rows.length)).toEqual([1, 2]);
    await context.close();
  });
});

describe("redrawing while the window is hidden", () => {
  // The page's clock is a fake one; the list's 2-second redraw (the only 2,000 ms interval) is
  // counted each time it fires. The window's visibility is the test's to set.
  const controlled = async (page: Page) => {
    await page.addInitScript(() => {
      const w = window as any;
      w.__visibility = "visible";
      w.__redraws = 0;
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => w.__visibility });
      document.addEventListener("DOMContentLoaded", () => {
        const schedule = window.setInterval;
        (window as any).setInterval = (run: () => void, ms: number) =>
          schedule(ms === 2000 ? () => { w.__redraws += 1; run(); } : run, ms);
      });
    });
  };
  const setVisibility = (page: Page, visibility: string) =>
    page.evaluate((v) => {
      (window as any).__visibility = v;
      document.dispatchEvent(new Event("visibilitychange"));
    }, visibility);
  const redraws = (page: Page) => page.evaluate(() => (window as any).__redraws as number);
  const online = async (page: Page) => (await compactGroups(page)).map((group) => group.rows.length);

  it("stops while hidden, and redraws at once when shown again", async () => {
    const { page, context } = await site.open({
      clock: true,
      beforeLoad: controlled,
      answers: {
        get_bootstrap: {
          value: bootstrap({
            ...MAC, config: { browser_ids: IDS },
            relay: { phase: "connected", logs: [], online_browser_ids: ["web_aaa"], browser_presence_observed_at: "2026-01-01T00:00:00Z" },
          }),
        },
        list_browser_authorizations: { value: LIST },
      },
    });
    await page.waitForFunction(() => document.querySelectorAll("#browser-list .device-row").length === 3);
    expect(await online(page)).toEqual([1, 2]);
    await page.clock.runFor(2_000);
    expect(await redraws(page)).toBeGreaterThan(0);

    await setVisibility(page, "hidden");
    const before = await redraws(page);
    // Long enough for the online mark to expire; nobody sees the list meanwhile.
    await page.clock.runFor(10_000);
    expect(await redraws(page)).toBe(before);

    await setVisibility(page, "visible");
    expect(await online(page)).toEqual([3]);
    await page.clock.runFor(4_000);
    expect(await redraws(page)).toBeGreaterThan(before);
    await context.close();
  });
});

describe("screenshots", () => {
  for (const [layout, extra] of [["one-page", {}], ["compact", MAC]] as const) {
    for (const language of ["en", "ar"] as const) {
      it(`client list, ${layout}, ${language}`, async () => {
        const { page, context } = await site.open({
          fixedTime: NOW,
          storage: { "quellora.locale": language },
          answers: {
            get_bootstrap: {
              value: bootstrap({
                ...extra,
                config: { browser_ids: IDS, ui_language: language },
                relay: { phase: "connected", logs: [], online_browser_ids: ["web_aaa"], browser_presence_observed_at: "2026-03-10T11:59:59Z" },
              }),
            },
            list_browser_authorizations: { value: LIST },
          },
        });
        await page.waitForFunction(() => document.querySelectorAll("#browser-list [data-revoke-browser]").length === 3);
        mkdirSync(SCREENSHOTS, { recursive: true });
        if (layout === "compact") {
          await page.click("#minimal-manage");
          await page.click('details[data-browser-id="web_bbb"] summary');
        } else await page.locator("#browser-devices").scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(SCREENSHOTS, `clients-${layout}-${language}.png`) });
        await page.click('[data-revoke-browser="web_bbb"]');
        await page.waitForFunction(() => (document.getElementById("revoke-browser-dialog") as HTMLDialogElement).open);
        await page.screenshot({ path: join(SCREENSHOTS, `revoke-${layout}-${language}.png`) });
        await context.close();
      });
    }
  }
});
