// The home view against the fake host: each Relay phase's card, live status events,
// "Reconnect" started once, the diagnostics summary, and the compact readiness summary with
// its next step and the overview of the three main agents.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import en from "../../src/i18n/locales/en.json";
import fr from "../../src/i18n/locales/fr.json";
import { bootstrap, dispatch, release, usePageServer } from "./harness";

const site = usePageServer();

const MAC = { platform: { os: "macos", arch: "aarch64", update_target: "darwin-aarch64", os_version: "14.6.1" } };
const STARTED = "2026-03-04T05:06:07Z";
const clock = (iso: string, language = "en") =>
  new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit", second: "2-digit" }).format(new Date(iso));

async function home(page: Page): Promise<void> {
  await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
}

async function card(page: Page) {
  return page.evaluate(() => {
    const shown = (id: string) => !document.getElementById(id)!.classList.contains("is-hidden");
    return {
      tone: document.getElementById("status-card")!.dataset.tone,
      label: document.getElementById("status-label")!.textContent,
      detail: document.getElementById("status-detail")!.textContent,
      time: document.getElementById("status-time")!.textContent,
      error: shown("status-error") ? document.getElementById("status-error")!.textContent : null,
      reconnect: shown("status-actions") ? document.getElementById("retry-relay")!.textContent : null,
      summary: document.getElementById("diagnostic-summary")!.textContent,
    };
  });
}

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as any).__fake.calls.filter((call: { cmd: string }) => call.cmd === c).length, cmd);

describe("Relay status card", () => {
  // The browser's own clock format, so the expectation does not depend on the machine's zone.
  const cases = [
    { phase: "stopped", last_error: null, label: en.stoppedLabel, detail: en.stoppedDetail, tone: "pending", error: null, reconnect: false },
    { phase: "starting", last_error: null, label: en.startingLabel, detail: en.startingDetail, tone: "pending", error: null, reconnect: false },
    { phase: "starting", last_error: "quellora:relay_reconnecting", label: en.startingLabel, detail: en.startingDetail, tone: "pending", error: en.relayReconnectingError, reconnect: true },
    { phase: "connected", last_error: "quellora:relay_exited", label: en.connectedLabel, detail: en.connectedDetail, tone: "success", error: null, reconnect: false },
    { phase: "stopping", last_error: null, label: en.stoppingLabel, detail: en.stoppingDetail, tone: "pending", error: null, reconnect: false },
    { phase: "error", last_error: "Relay failed: quellora:relay_unauthorized (401)", label: en.errorLabel, detail: en.errorDetail, tone: "danger", error: en.relayUnauthorizedError, reconnect: true },
    { phase: "error", last_error: "something without a code", label: en.errorLabel, detail: en.errorDetail, tone: "danger", error: en.relayStartError, reconnect: true },
  ];

  it("renders each phase's label, detail, tone, time, error line and actions, and follows status events", async () => {
    const { page, context } = await site.open({
      answers: { get_bootstrap: { value: bootstrap({ relay: { phase: "stopped", started_at: null, logs: [] } }) } },
    });
    await home(page);
    expect((await card(page)).time).toBe("—");
    for (const item of cases) {
      // Each case arrives as a status event: the card changes without a reload.
      await dispatch(page, "relay-status", { phase: item.phase, last_error: item.last_error, started_at: STARTED, logs: [] });
      const shown = await card(page);
      expect(shown, `${item.phase} ${item.last_error}`).toEqual({
        tone: item.tone, label: item.label, detail: item.detail,
        time: clock(STARTED),
        error: item.error,
        reconnect: item.reconnect ? en.reconnect : null,
        summary: item.error ?? en.diagnosticsHealthy,
      });
    }
    expect(await callsOf(page, "get_bootstrap")).toBe(1);
    await dispatch(page, "relay-status", { phase: "connected", started_at: "not a time", logs: [], file_access_limited: true });
    const limited = await card(page);
    expect(limited.time).toBe("—");
    expect(limited.summary).toBe(en.fileAccessWarningTitle);
    expect(await page.isVisible("#file-access-warning")).toBe(true);
    await context.close();
  });

  it("shows the signed-in-without-clients face on macOS until a status event arrives", async () => {
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: {
          value: bootstrap({
            ...MAC, secrets: { device_token: true, e2ee_key: false }, config: { browser_ids: [] },
            relay: { phase: "error", last_error: "quellora:relay_exited", started_at: STARTED, logs: [] },
          }),
        },
        get_agent_availability: { value: [] },
      },
    });
    await home(page);
    const first = await card(page);
    expect([first.label, first.detail, first.time, first.error, first.reconnect]).toEqual([
      en.signedInNoClientsLabel, en.signedInNoClientsDetail, "—", null, null,
    ]);
    await dispatch(page, "relay-status", { phase: "starting", started_at: STARTED, logs: [] });
    expect((await card(page)).label).toBe(en.startingLabel);
    await context.close();
  });

  it("starts the Relay once when Reconnect is clicked twice, then shows the answer and focuses the card", async () => {
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ relay: { phase: "error", last_error: "quellora:relay_exited", logs: [] } }) },
        start_relay: { hold: true },
      },
    });
    await home(page);
    await page.click("#retry-relay");
    await page.click("#retry-relay", { force: true }).catch(() => undefined);
    await page.evaluate(() => document.getElementById("retry-relay")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(await callsOf(page, "start_relay")).toBe(1);
    expect(await page.getAttribute("#status-card", "aria-busy")).toBe("true");
    expect(await page.textContent("#retry-relay")).toBe(en.connecting);
    await release(page, "start_relay", { value: { phase: "starting", started_at: STARTED, last_error: null, logs: [] } });
    await page.waitForFunction(() => document.activeElement?.id === "status-card");
    const shown = await card(page);
    expect([shown.label, shown.reconnect]).toEqual([en.startingLabel, null]);
    expect(await page.getAttribute("#status-card", "aria-busy")).toBeNull();
    await context.close();
  });

  // Both re-apply the catalogue texts to the whole page; the dialog keeps what the status wrote.
  const rerenders: [string, string, (page: Page) => Promise<unknown>][] = [
    ["after Settings was opened", "en", (page) => page.click("#open-settings")],
    ["after a language switch", "fr", async (page) => {
      await page.click("#open-settings");
      await page.click('[data-language="fr"]');
      await page.waitForFunction(() => document.getElementById("language-picker")!.getAttribute("aria-busy") === null && document.documentElement.lang === "fr");
    }],
  ];
  it.each(rerenders)("keeps the diagnostics summary and log %s", async (_name, language, rerender) => {
    const t = { en, fr }[language as "en" | "fr"];
    const relay = { phase: "connected", started_at: STARTED, logs: [{ at: STARTED, level: "info", message: "quellora:relay_connected" }] };
    const { page, context } = await site.open({ answers: { get_bootstrap: { value: bootstrap({ relay }) } } });
    await home(page);
    await rerender(page);
    await page.evaluate(() => (document.getElementById("settings-dialog") as HTMLDialogElement).close());
    await page.click("#open-diagnostics");
    expect(await page.evaluate(() => [document.getElementById("diagnostic-summary")!.textContent, document.getElementById("diagnostic-log")!.textContent]))
      .toEqual([t.diagnosticsHealthy, `${clock(STARTED, language)}  ${t.infoLog}  ${t.relayConnectedDiagnostic}`]);
    await context.close();
  });

  it("keeps the last status and shows the failure's text when Reconnect fails", async () => {
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ relay: { phase: "error", last_error: "quellora:relay_exited", logs: [] } }) },
        start_relay: { error: "quellora:relay_credentials_missing" },
      },
    });
    await home(page);
    await page.click("#retry-relay");
    await page.waitForFunction((t) => document.getElementById("toast")!.textContent === t, en.relayCredentialsError);
    await page.waitForFunction(() => document.activeElement?.id === "retry-relay");
    expect((await card(page)).label).toBe(en.errorLabel);
    await context.close();
  });
});

type Agent = { provider: string; status: string; version: string | null; minimum_version: string | null };
const agent = (provider: string, status: string): Agent => ({ provider, status, version: "1.0.0", minimum_version: "0.1.0" });

async function compactHome(page: Page) {
  return page.evaluate(() => {
    const action = document.getElementById("minimal-home-action") as HTMLButtonElement;
    return {
      tone: document.getElementById("status-card")!.dataset.tone,
      label: document.getElementById("status-label")!.textContent,
      detail: document.getElementById("status-detail")!.textContent,
      action: action.hidden ? null : action.textContent,
      device: document.getElementById("moonlight-device-name")!.textContent,
      badge: document.getElementById("moonlight-connection")!.dataset.connected,
      agents: [...document.querySelectorAll<HTMLElement>("#warm-agent-list [data-warm-agent]")].map((node) => [
        node.dataset.warmAgent, node.querySelector(".warm-agent-name")!.textContent,
        node.querySelector(".warm-agent-status")!.textContent, node.dataset.tone,
      ]),
    };
  });
}

describe("compact home summary", () => {
  const fill = (template: string, values: Record<string, string>) => template.replace(/\{(\w+)\}/g, (_, key: string) => values[key] ?? "");
  const cases: { name: string; adapter: string; list: Agent[] | "fail"; relay?: string; os_version?: string; expect: Record<string, unknown> }[] = [
    {
      name: "multi with one ready agent is ready", adapter: "multi",
      list: [agent("codex", "ready"), agent("kimi", "not_logged_in")],
      expect: { tone: "success", label: en.warmReady, detail: en.warmReadyDetail, action: null },
    },
    {
      name: "multi with kimi the only one not signed in asks to sign in to Kimi Code", adapter: "multi",
      list: [agent("codex", "not_installed"), agent("kimi", "not_logged_in"), agent("claude", "broken")],
      expect: { tone: "pending", label: fill(en.minimalAgentLoginTitle, { agent: "Kimi Code" }), detail: en.minimalAgentActionDetail, action: en.loginAgent },
    },
    {
      name: "a named adapter missing from the list is a failed check", adapter: "claude",
      list: [agent("codex", "ready")],
      expect: { tone: "pending", label: en.agentCheckFailed, detail: en.retryAgentCheck, action: en.retryAgentCheck },
    },
    {
      name: "a named adapter not installed offers its install", adapter: "codex",
      list: [agent("codex", "not_installed"), agent("claude", "ready")],
      expect: { tone: "pending", label: fill(en.minimalAgentInstallTitle, { agent: "Codex" }), action: en.installAgent },
    },
    {
      name: "a failed check offers to check again", adapter: "multi", list: "fail",
      expect: { tone: "pending", label: en.agentCheckFailed, action: en.retryAgentCheck },
    },
    {
      name: "a Relay in error is the first thing to fix", adapter: "multi", list: [agent("codex", "ready")], relay: "error",
      expect: { tone: "danger", label: en.errorLabel, action: null, badge: "false" },
    },
  ];

  for (const item of cases) {
    it(item.name, async () => {
      const { page, context } = await site.open({
        answers: {
          get_bootstrap: { value: bootstrap({ ...MAC, config: { adapter: item.adapter }, relay: { phase: item.relay ?? "connected", logs: [] } }) },
          get_agent_availability: item.list === "fail" ? { error: "quellora:agent_check_failed" } : { value: item.list },
        },
      });
      await home(page);
      await page.waitForFunction(() => !document.querySelector("#warm-agent-list .warm-agent-status")?.textContent?.includes("…"));
      const shown = await compactHome(page);
      expect(shown).toMatchObject({ ...item.expect, device: "Mac · macOS 14.6" });
      if (!item.relay) expect(shown.badge).toBe("true");
      await context.close();
    });
  }

  it("lists codex, claude and kimi with their states, and the next step acts on the agent", async () => {
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ ...MAC, config: { adapter: "multi" } }) },
        get_agent_availability: { value: [agent("kimi", "not_logged_in"), agent("codex", "not_installed")] },
        open_agent_login: { value: null },
      },
    });
    await home(page);
    await page.waitForFunction(() => !document.querySelector("#warm-agent-list .warm-agent-status")?.textContent?.includes("…"));
    expect((await compactHome(page)).agents).toEqual([
      ["codex", "Codex", en.agentNotInstalled, "pending"],
      ["claude", "Claude Code", en.agentCheckFailed, "pending"],
      ["kimi", "Kimi Code", fill(en.agentNotLoggedIn, { version: "1.0.0" }), "pending"],
    ]);
    await page.click("#minimal-home-action");
    await page.waitForFunction(() => (window as any).__fake.calls.some((c: { cmd: string }) => c.cmd === "open_agent_login"));
    const args = await page.evaluate(() => (window as any).__fake.calls.find((c: { cmd: string }) => c.cmd === "open_agent_login").args);
    expect(args).toEqual({ provider: "kimi" });
    await page.click('[data-warm-agent="claude"]');
    await page.waitForFunction(() => document.body.dataset.screen === "agents");
    await context.close();
  });

  it("shows the account card on macOS only", async () => {
    for (const [os, shown] of [["linux", false], ["windows", false], ["macos", true]] as const) {
      const { page, context } = await site.open({
        answers: { get_bootstrap: { value: bootstrap({ platform: { ...MAC.platform, os } }) }, get_agent_availability: { value: [] } },
      });
      await home(page);
      expect(await page.evaluate(() => !document.getElementById("account-card")!.classList.contains("is-hidden")), os).toBe(shown);
      await context.close();
    }
  });

  it("names this computer by its platform and macOS version", async () => {
    for (const [platform, name] of [
      [{ os: "macos", os_version: "15" }, "Mac · macOS 15"],
      [{ os: "macos", os_version: "" }, "Mac"],
      [{ os: "macos", os_version: "14.6.1" }, "Mac · macOS 14.6"],
      [{ os: "macos", os_version: " 14.6.1\n" }, "Mac · macOS 14.6"],
    ] as const) {
      const { page, context } = await site.open({
        answers: { get_bootstrap: { value: bootstrap({ platform: { ...MAC.platform, ...platform } }) }, get_agent_availability: { value: [] } },
      });
      await home(page);
      expect(await page.textContent("#moonlight-device-name")).toBe(name);
      await context.close();
    }
  });
});

describe("a flood of status events", () => {
  // A Relay that changes state every few milliseconds: the page takes every snapshot but draws
  // the card at most once per animation frame, and the last snapshot is what stays on screen.
  it("renders at most once per frame and ends on the last event", async () => {
    const { page } = await site.open({ answers: { get_bootstrap: { value: bootstrap() } } });
    await home(page);
    const seen = await page.evaluate(async () => {
      const label = document.getElementById("status-label")!;
      let renders = 0;
      const observer = new MutationObserver((records) => {
        renders += records.filter((record) => record.target === label).length;
      });
      observer.observe(label, { childList: true });
      let frames = 0;
      let flooding = true;
      const countFrames = () => {
        frames += 1;
        if (flooding) requestAnimationFrame(countFrames);
      };
      requestAnimationFrame(countFrames);
      const phases = ["starting", "connected", "stopping", "error"];
      for (let i = 0; i < 200; i++) {
        await new Promise((next) => setTimeout(next, 1));
        window.__quelloraDispatch!("relay-status", { phase: phases[i % 4], last_error: null, logs: [] });
      }
      flooding = false;
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      await new Promise((done) => setTimeout(done, 0));
      observer.disconnect();
      return { renders, frames, label: label.textContent };
    });
    // The last of the 200 events is "error".
    expect(seen.label).toBe(en.errorLabel);
    expect(seen.renders).toBeGreaterThan(0);
    expect(seen.renders).toBeLessThanOrEqual(seen.frames + 2);
    expect(seen.renders).toBeLessThan(200);
  });
});
