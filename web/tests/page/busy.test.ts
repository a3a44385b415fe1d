// The busy interlock, one long operation at a time: each is held open at the fake host while the
// page is asked for what it must refuse meanwhile: installing an update, "Reconnect", the agent
// actions and, in the compact layout, the tray's open-agent-management event; the language
// picker shows whether a switch could start.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { bootstrap, dispatch, usePageServer } from "./harness";

const site = usePageServer();

type Answers = Record<string, { value?: unknown; error?: string; hold?: boolean }>;

const OFFICIAL = "https://quellora.app";
const UPDATE = { rid: 7, version: "0.3.35", currentVersion: "0.3.34", date: null, body: null };
const AGENTS = [
  { provider: "codex", status: "not_installed", version: null, minimum_version: null },
  { provider: "claude", status: "ready", version: "1.0.0", minimum_version: null },
];
const CLIENT = { id: "web_1", name: "Old phone", created_at: "2026-01-01T00:00:00Z" };
// The Relay failed, so "Reconnect" is offered.
const FAILED_RELAY = { phase: "error", last_error: "quellora:relay_exited", logs: [] };
const MAC = { platform: { os: "macos", arch: "aarch64", update_target: "darwin-aarch64", os_version: "15.1" } };

const count = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as any).__fake.calls.filter((call: { cmd: string }) => call.cmd === c).length, cmd);

const waitHeld = (page: Page, cmd: string) =>
  page.waitForFunction((c) => (window as any).__fake.held.some((h: { cmd: string }) => h.cmd === c), cmd);

const setAnswer = (page: Page, cmd: string, answer: unknown) =>
  page.evaluate(([c, a]) => ((window as any).__fake.answers[c as string] = a), [cmd, answer] as const);

// A click as a script would send it: disabled buttons ignore it, enabled ones run their action.
const click = (page: Page, selector: string) =>
  page.evaluate((s) => (document.querySelector(s) as HTMLElement | null)?.click(), selector);

const disabled = (page: Page, selector: string) =>
  page.evaluate((s) => (document.querySelector(s) as HTMLButtonElement).disabled, selector);

const AGENT_BUTTON = '[data-agent-action][data-provider="codex"]';

// Everything the checks use is on screen and usable before the operation starts.
async function ready(page: Page): Promise<void> {
  await page.waitForFunction((agent) => {
    const usable = (selector: string) => {
      const found = document.querySelector<HTMLButtonElement>(selector);
      return !!found && !found.disabled && !found.closest(".is-hidden");
    };
    return usable("#install-update") && usable("#retry-relay") && !!document.querySelector(agent) &&
      !(document.querySelector(agent) as HTMLButtonElement).disabled;
  }, AGENT_BUTTON);
}

// Asks for every refused action; answers what was sent and how the controls stand.
async function probe(page: Page) {
  const before = { install: await count(page, "plugin:updater|download_and_install"), start: await count(page, "start_relay") };
  await click(page, "#install-update");
  await click(page, "#retry-relay");
  return {
    installSent: (await count(page, "plugin:updater|download_and_install")) > before.install,
    reconnectSent: (await count(page, "start_relay")) > before.start,
    agentsDisabled: await disabled(page, AGENT_BUTTON),
  };
}

interface Operation {
  flag: string;
  answers?: Answers;
  // Starts the operation and returns once its host call is held.
  start(page: Page): Promise<void>;
  // What the agent-action rule says while it runs; every operation makes the page busy.
  agentsBlocked: boolean;
}

const held = (cmd: string): Answers => ({ [cmd]: { hold: true } });

// An operation that one click starts and whose host command is held.
const clicked = (flag: string, selector: string, cmd: string, agentsBlocked = true): Operation => ({
  flag, answers: held(cmd), agentsBlocked,
  start: async (page) => {
    await click(page, selector);
    await waitHeld(page, cmd);
  },
});

const ONE_PAGE: Operation[] = [
  clicked("installingUpdate", "#install-update", "plugin:updater|download_and_install"),
  // The mend: a client pairing makes the page busy from its first step to its last.
  clicked("pairingInFlight", "#new-pairing", "start_browser_pairing"),
  {
    flag: "browserPairingCancellationInFlight",
    answers: { start_browser_pairing: { value: { expires_at: "2099-01-01T00:00:00Z" } }, ...held("cancel_browser_pairing") },
    agentsBlocked: true,
    start: async (page) => {
      await click(page, "#new-pairing");
      await page.waitForFunction(() => !document.getElementById("cancel-pairing")!.closest(".is-hidden"));
      await click(page, "#cancel-pairing");
      await waitHeld(page, "cancel_browser_pairing");
    },
  },
  clicked("configSaveInFlight", '[data-adapter="codex"]', "save_settings"),
  {
    flag: "settingsSaveInFlight", answers: held("set_launch_at_login"), agentsBlocked: true,
    start: async (page) => {
      await page.evaluate(() => ((document.getElementById("launch-at-login") as HTMLInputElement).checked = true));
      await click(page, "#save-settings");
      await waitHeld(page, "set_launch_at_login");
    },
  },
  clicked("languageSwitchInFlight", '#language-picker [data-language="fr"]', "set_ui_language"),
  clicked("logoutInFlight", "#confirm-logout", "logout"),
  {
    flag: "browserRevokeInFlight", answers: held("revoke_browser_authorization"), agentsBlocked: true,
    start: async (page) => {
      await page.waitForSelector('[data-revoke-browser="web_1"]');
      await click(page, '[data-revoke-browser="web_1"]');
      await click(page, "#confirm-revoke-browser");
      await waitHeld(page, "revoke_browser_authorization");
    },
  },
  clicked("relayStartInFlight", "#retry-relay", "start_relay"),
  clicked("workspacePickerInFlight", "#choose-workspace", "select_workspace"),
  clicked("agentActionInFlight", AGENT_BUTTON, "install_agent"),
  {
    // A failed switch leaves the host's language to reconcile; the next window focus tries.
    flag: "nativeLanguageReconciliationInFlight", answers: { set_ui_language: { error: "quellora:language_failed" } },
    agentsBlocked: true,
    start: async (page) => {
      await click(page, '#language-picker [data-language="fr"]');
      await page.waitForFunction(() => (window as any).__fake.calls.filter((c: { cmd: string }) => c.cmd === "set_ui_language").length >= 2);
      await page.waitForFunction(() => !(document.querySelector('[data-provider="codex"][data-agent-action]') as HTMLButtonElement).disabled);
      await setAnswer(page, "set_ui_language", { hold: true });
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await waitHeld(page, "set_ui_language");
    },
  },
  {
    flag: "instanceSwitchInFlight",
    answers: { probe_instance: { value: { schema_version: 1, auth_mode: "email", setup_required: false } }, ...held("switch_instance") },
    agentsBlocked: true,
    start: async (page) => {
      await click(page, "#open-instance-settings");
      await page.selectOption("#instance-kind", "custom");
      await page.fill("#instance-origin", "https://relay.example.org:8443");
      await page.click("#instance-probe");
      await page.check("#instance-confirm");
      await page.waitForFunction(() => !(document.getElementById("instance-save") as HTMLButtonElement).disabled);
      await page.click("#instance-save");
      await waitHeld(page, "switch_instance");
    },
  },
];

// A page with an update found, a failed Relay, an agent to install and a client, and the
// operation started on it.
async function running(operation: Operation, platform: Record<string, unknown>): Promise<Page> {
  const { page } = await site.open({
    answers: {
      get_bootstrap: { value: bootstrap({ ...platform, config: { server_url: OFFICIAL }, relay: FAILED_RELAY }) },
      "plugin:updater|check": { value: UPDATE },
      get_agent_availability: { value: AGENTS },
      list_browser_authorizations: { value: [CLIENT] },
      ...operation.answers,
    },
  });
  await ready(page);
  await operation.start(page);
  return page;
}

// The operations a language switch would disturb mark the language picker (an instance switch
// counts as a settings save).
const PICKER_MARKED = new Set([
  "installingUpdate", "configSaveInFlight", "languageSwitchInFlight", "relayStartInFlight", "workspacePickerInFlight",
  "instanceSwitchInFlight",
]);

describe("busy interlock", () => {
  it.each(ONE_PAGE.map((operation) => [operation.flag, operation] as const))(
    "while %s runs, an update install and Reconnect send nothing; agent actions and the language picker follow their rules",
    async (_flag, operation) => {
      const page = await running(operation, {});
      expect(await probe(page)).toEqual({ installSent: false, reconnectSent: false, agentsDisabled: operation.agentsBlocked });
      expect(await page.getAttribute("#language-picker", "aria-disabled")).toBe(PICKER_MARKED.has(operation.flag) ? "true" : null);
    },
  );
});

// The compact layout adds the tray's open-agent-management event, which follows the agent-action
// rule: the Documents-access request does not block agent actions, a client pairing does.
const COMPACT: Operation[] = [
  clicked("folderAccessRequestInFlight", "#workspace-access-continue", "request_workspace_access", false),
  clicked("pairingInFlight", "#minimal-connect", "start_browser_pairing"),
];

describe("busy interlock, compact layout", () => {
  it.each(COMPACT.map((operation) => [operation.flag, operation] as const))(
    "while %s runs, the tray's agent management follows the agent-action rule",
    async (_flag, operation) => {
      const page = await running(operation, MAC);
      const screen = await page.evaluate(() => document.body.dataset.screen);
      expect(await probe(page)).toEqual({ installSent: false, reconnectSent: false, agentsDisabled: operation.agentsBlocked });
      await dispatch(page, "open-agent-management", "codex");
      expect(await page.evaluate(() => document.body.dataset.screen)).toBe(operation.agentsBlocked ? screen : "agents");
      expect(await count(page, "cancel_browser_pairing")).toBe(0);
    },
  );
});
