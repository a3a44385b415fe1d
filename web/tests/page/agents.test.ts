// The agents view against the fake host: each readiness row and its action, busy interlocks,
// failures as toasts, and the agent choice saved with the settings, in a left-to-right and a
// right-to-left language.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import en from "../../src/i18n/locales/en.json";
import ar from "../../src/i18n/locales/ar.json";
import { SCREENSHOTS, bootstrap, release, usePageServer } from "./harness";

const site = usePageServer();

type Record6 = { provider: string; status: string; version: string | null; minimum_version: string | null };
const agent = (provider: string, status: string, version: string | null = "1.2.3", minimum: string | null = "1.0.0"): Record6 =>
  ({ provider, status, version, minimum_version: minimum });

// The host's value order, which is not the order the page shows.
const MIXED: Record6[] = [
  agent("codex", "ready", "0.9.1"),
  agent("kimi", "not_installed", null),
  agent("claude", "not_logged_in", "2.0.1"),
  agent("opencode", "outdated", "0.1.0", "0.5.0"),
  agent("zcode", "broken", null),
  agent("mcode", "ready", null),
];

const CATALOGUES = { en, ar } as const;
const fill = (template: string, values: Record<string, string>) =>
  template.replace(/\{(\w+)\}/g, (_, key: string) => values[key] ?? "");

async function rows(page: Page) {
  return page.$$eval("#agent-readiness [data-agent-provider]", (nodes) =>
    nodes.map((node) => {
      const button = node.querySelector<HTMLButtonElement>("[data-agent-action]");
      return {
        provider: (node as HTMLElement).dataset.agentProvider,
        status: (node as HTMLElement).dataset.status,
        tone: (node as HTMLElement).dataset.tone,
        icon: node.querySelector(".agent-icon")?.textContent,
        line: node.querySelector(".agent-line")?.textContent,
        action: button?.dataset.agentAction ?? null,
        label: button?.textContent ?? null,
        disabled: button?.disabled ?? null,
      };
    }),
  );
}

async function waitForRows(page: Page, count: number): Promise<void> {
  await page.waitForFunction((n) => document.querySelectorAll("#agent-readiness [data-agent-provider]").length === n, count);
}

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as any).__fake.calls.filter((call: { cmd: string }) => call.cmd === c).map((call: { args: unknown }) => call.args), cmd);

const heldCount = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as any).__fake.held.filter((h: { cmd: string }) => h.cmd === c).length, cmd);

describe("agent rows", () => {
  for (const language of ["en", "ar"] as const) {
    it(`shows each readiness with its text and action in the fixed order (${language})`, async () => {
      const t = CATALOGUES[language];
      const { page, context } = await site.open({
        storage: { "quellora.locale": language },
        answers: { get_agent_availability: { value: MIXED } },
      });
      await waitForRows(page, 6);
      expect(await page.evaluate(() => document.documentElement.dir)).toBe(language === "ar" ? "rtl" : "ltr");
      expect(await rows(page)).toEqual([
        { provider: "codex", status: "ready", tone: "ready", icon: "✓", line: fill(t.agentReady, { version: "0.9.1" }), action: null, label: null, disabled: null },
        { provider: "claude", status: "not_logged_in", tone: "warning", icon: "!", line: fill(t.agentNotLoggedIn, { version: "2.0.1" }), action: "login", label: t.loginAgent, disabled: false },
        { provider: "kimi", status: "not_installed", tone: "danger", icon: "!", line: t.agentNotInstalled, action: "install", label: t.installAgent, disabled: false },
        { provider: "opencode", status: "outdated", tone: "danger", icon: "!", line: fill(t.agentOutdated, { version: "0.1.0", minimum: "0.5.0" }), action: "install", label: t.updateAgent, disabled: false },
        { provider: "zcode", status: "broken", tone: "danger", icon: "!", line: t.agentBroken, action: "install", label: t.reinstallAgent, disabled: false },
        { provider: "mcode", status: "ready", tone: "ready", icon: "✓", line: fill(t.agentReady, { version: "—" }), action: null, label: null, disabled: null },
      ]);
      mkdirSync(SCREENSHOTS, { recursive: true });
      await page.locator("#quick-settings").screenshot({ path: join(SCREENSHOTS, `agents-one-page-${language}.png`) });
      await context.close();
    });
  }

  it("leaves out a provider the host did not list", async () => {
    const { page, context } = await site.open({
      answers: { get_agent_availability: { value: [agent("mcode", "ready"), agent("claude", "ready")] } },
    });
    await waitForRows(page, 2);
    expect((await rows(page)).map((row) => row.provider)).toEqual(["claude", "mcode"]);
    await context.close();
  });

  it("shows a failed first check with a retry and no toast, and the retry fills the list", async () => {
    const { page, context } = await site.open({
      answers: { get_agent_availability: { error: "quellora:agent_check_failed" } },
    });
    await page.waitForFunction(() => document.querySelector("#agent-readiness [role=alert]") !== null);
    expect(await page.textContent("#agent-readiness")).toContain(en.agentCheckFailed);
    expect(await page.evaluate(() => document.getElementById("toast")!.textContent)).toBe("");
    await page.evaluate((list) => ((window as any).__fake.answers.get_agent_availability = { value: list }), MIXED);
    await page.click('#agent-readiness [data-agent-action="retry"]');
    await waitForRows(page, 6);
    expect(await page.$('#agent-readiness [data-agent-action="retry"]')).toBeNull();
    await context.close();
  });

  it("keeps the rows when a later check fails, and offers a retry after them", async () => {
    const { page, context } = await site.open({
      answers: { get_agent_availability: { value: MIXED } },
    });
    await waitForRows(page, 6);
    await page.evaluate(() => ((window as any).__fake.answers.get_agent_availability = { hold: true }));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForFunction(() => document.getElementById("agent-readiness")!.getAttribute("aria-busy") === "true");
    // While the check runs, no agent action can start.
    expect((await rows(page)).filter((row) => row.action).every((row) => row.disabled)).toBe(true);
    await release(page, "get_agent_availability", { error: "quellora:agent_check_failed" });
    await page.waitForFunction(() => document.querySelector('#agent-readiness > [data-agent-action="retry"]') !== null);
    expect(await rows(page)).toHaveLength(6);
    expect(await page.getAttribute("#agent-readiness", "aria-busy")).toBeNull();
    await context.close();
  });
});

describe("agent actions", () => {
  it("installs: the other actions wait, the label says installing, and a not-signed-in answer offers sign-in", async () => {
    const { page, context } = await site.open({
      answers: { get_agent_availability: { value: MIXED }, install_agent: { hold: true } },
    });
    await waitForRows(page, 6);
    await page.click('[data-agent-provider="kimi"] [data-agent-action]');
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    expect(await callsOf(page, "install_agent")).toEqual([{ provider: "kimi" }]);
    const during = await rows(page);
    expect(during.find((row) => row.provider === "kimi")).toMatchObject({ label: en.installingAgent, disabled: true });
    expect(during.filter((row) => row.action).every((row) => row.disabled)).toBe(true);
    expect(await page.getAttribute('[data-agent-provider="kimi"] [data-agent-action]', "aria-busy")).toBe("true");
    // A window focus during the install does not start a check.
    const checksBefore = (await callsOf(page, "get_agent_availability")).length;
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    expect((await callsOf(page, "get_agent_availability")).length).toBe(checksBefore);

    await release(page, "install_agent", { value: agent("kimi", "not_logged_in", "1.4.0") });
    await page.waitForFunction(() => document.querySelector('[data-agent-provider="kimi"]')?.getAttribute("data-status") === "not_logged_in");
    expect((await rows(page)).find((row) => row.provider === "kimi")).toMatchObject({
      action: "login", label: en.loginAgent, disabled: false, line: fill(en.agentNotLoggedIn, { version: "1.4.0" }),
    });
    expect(await page.textContent("#toast")).toBe(fill(en.agentInstalled, { agent: "Kimi Code" }));
    await context.close();
  });

  it("says updated when the install answers ready, and shows the failure's own text otherwise", async () => {
    const { page, context } = await site.open({
      storage: { "quellora.locale": "ar" },
      answers: { get_agent_availability: { value: MIXED }, install_agent: { value: agent("opencode", "ready", "0.6.0", "0.5.0") } },
    });
    await waitForRows(page, 6);
    await page.click('[data-agent-provider="opencode"] [data-agent-action]');
    await page.waitForFunction(() => document.querySelector('[data-agent-provider="opencode"]')?.getAttribute("data-status") === "ready");
    expect(await page.textContent("#toast")).toBe(fill(ar.agentUpdated, { agent: "OpenCode" }));

    await page.evaluate(() => ((window as any).__fake.answers.install_agent = { error: "quellora:agent_install_failed" }));
    await page.click('[data-agent-provider="zcode"] [data-agent-action]');
    await page.waitForFunction((t) => document.getElementById("toast")!.textContent === t, ar.agentInstallError);
    expect((await rows(page)).find((row) => row.provider === "zcode")).toMatchObject({ status: "broken", disabled: false });
    // A host failure without a code falls back to the command's own.
    await page.evaluate(() => ((window as any).__fake.answers.install_agent = { error: "invalid args `provider`" }));
    await page.evaluate(() => document.getElementById("toast")!.textContent = "");
    await page.click('[data-agent-provider="zcode"] [data-agent-action]');
    await page.waitForFunction((t) => document.getElementById("toast")!.textContent === t, ar.agentInstallError);
    await context.close();
  });

  it("opens the sign-in, and a failing one shows its error", async () => {
    const { page, context } = await site.open({
      answers: { get_agent_availability: { value: MIXED }, open_agent_login: { hold: true } },
    });
    await waitForRows(page, 6);
    await page.click('[data-agent-provider="claude"] [data-agent-action]');
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    expect(await callsOf(page, "open_agent_login")).toEqual([{ provider: "claude" }]);
    expect((await rows(page)).find((row) => row.provider === "claude")).toMatchObject({ label: en.openingAgentLogin, disabled: true });
    await release(page, "open_agent_login", { value: null });
    await page.waitForFunction((t) => document.getElementById("toast")!.textContent === t, fill(en.agentLoginOpened, { agent: "Claude Code" }));
    // The list is not checked again at once.
    expect((await rows(page)).find((row) => row.provider === "claude")).toMatchObject({ status: "not_logged_in", label: en.loginAgent, disabled: false });

    await page.evaluate(() => ((window as any).__fake.answers.open_agent_login = { error: "quellora:agent_login_failed" }));
    await page.click('[data-agent-provider="claude"] [data-agent-action]');
    await page.waitForFunction((t) => document.getElementById("toast")!.textContent === t, en.agentLoginError);
    await context.close();
  });
});

describe("agent choice", () => {
  for (const language of ["en", "ar"] as const) {
    it(`saves the agent and the default agent through the settings (${language})`, async () => {
      const t = CATALOGUES[language];
      const saved = bootstrap({ config: { adapter: "claude" } });
      const { page, context } = await site.open({
        storage: { "quellora.locale": language },
        answers: { get_agent_availability: { value: MIXED }, save_settings: { hold: true } },
      });
      await waitForRows(page, 6);
      expect(await page.getAttribute('[data-adapter="multi"]', "aria-pressed")).toBe("true");
      expect(await page.getAttribute('#provider-segments [data-provider="codex"]', "class")).toContain("is-active");
      expect(await page.evaluate(() => document.getElementById("provider-row")!.classList.contains("is-hidden"))).toBe(false);

      await page.click('#provider-segments [data-provider="kimi"]');
      await page.waitForFunction(() => (window as any).__fake.held.length === 1);
      expect(await page.textContent("#saved-state")).toBe(t.saving);
      // While saving, agent actions and the choice buttons wait.
      expect((await rows(page)).filter((row) => row.action).every((row) => row.disabled)).toBe(true);
      const [first] = await callsOf(page, "save_settings");
      expect(first.input.config).toMatchObject({ adapter: "multi", default_provider: "kimi", workspace: "/home/ada/work" });
      await release(page, "save_settings", { value: bootstrap({ config: { default_provider: "kimi" } }) });
      await page.waitForFunction((s) => document.getElementById("saved-state")!.textContent === s, t.saved);
      expect(await page.getAttribute('#provider-segments [data-provider="kimi"]', "aria-pressed")).toBe("true");

      // Arrow keys move along the group (mirrored right to left) and save the new choice.
      await page.focus('[data-adapter="multi"]');
      await page.keyboard.press(language === "ar" ? "ArrowRight" : "ArrowLeft");
      await page.waitForFunction(() => (window as any).__fake.held.length === 1);
      const second = (await callsOf(page, "save_settings"))[1];
      expect(second.input.config).toMatchObject({ adapter: "claude", default_provider: "kimi" });
      await release(page, "save_settings", { value: saved });
      await page.waitForFunction(() => document.getElementById("provider-row")!.classList.contains("is-hidden"));
      expect(await page.getAttribute('[data-adapter="claude"]', "aria-pressed")).toBe("true");
      expect(await page.getAttribute('[data-adapter="multi"]', "aria-pressed")).toBe("false");
      // The keyboard user keeps their place: focus stays on the button the key activated.
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-adapter") === "claude");
      await context.close();
    });
  }

  it("shows the save failure, keeps the host's choice, and its reload checks no agents", async () => {
    const { page, context } = await site.open({
      answers: { get_agent_availability: { value: MIXED }, save_settings: { error: "quellora:settings_invalid" } },
    });
    await waitForRows(page, 6);
    const checks = (await callsOf(page, "get_agent_availability")).length;
    const reloads = (await callsOf(page, "get_bootstrap")).length;
    await page.click('[data-adapter="codex"]');
    await page.waitForFunction(() => document.getElementById("toast")!.textContent !== "");
    expect(await page.getAttribute('[data-adapter="multi"]', "aria-pressed")).toBe("true");
    expect(await page.textContent("#saved-state")).toBe("");
    // The toast follows the reload: the reload was applied, and it checks no agents.
    expect((await callsOf(page, "get_bootstrap")).length).toBe(reloads + 1);
    expect((await callsOf(page, "get_agent_availability")).length).toBe(checks);
    await context.close();
  });
});

describe("compact agents screen", () => {
  const MAC = { platform: { os: "macos", arch: "aarch64", update_target: "darwin-aarch64", os_version: "15.1" } };
  it("uses the glyphs, and Enable all agents saves every agent", async () => {
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ ...MAC, config: { adapter: "codex" } }) },
        get_agent_availability: { value: MIXED },
        save_settings: { value: bootstrap({ ...MAC, config: { adapter: "multi" } }) },
      },
    });
    await waitForRows(page, 6);
    const shown = await rows(page);
    expect(shown.map((row) => row.icon)).toEqual(["⌘", "✳", "K", "▣", "Z", "M"]);
    expect(shown[0].line).toBe(`v0.9.1 ${en.warmLoggedIn}`);
    expect(await page.textContent('[data-agent-provider="zcode"] .agent-name')).toBe("Z Code");
    await page.evaluate(() => document.getElementById("warm-enable-agents")!.click());
    await page.waitForFunction(() => document.getElementById("warm-enable-agents")!.classList.contains("is-hidden"));
    expect((await callsOf(page, "save_settings"))[0].input.config.adapter).toBe("multi");
    await context.close();
  });
});
