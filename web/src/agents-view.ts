// The agents view: each local agent's readiness with the one action that makes it ready, and
// the agent choice (which agents the Relay offers, and the default one) saved with the settings.
import { host, type AgentAvailability } from "./commands";
import { currentLanguage, text, type TextKey } from "./i18n/catalogue";
import { directionOf } from "./i18n/languages";
import { compact } from "./compact";
import { RevisionCounter } from "./revision";
import { saveConfig as saveRecord } from "./actions/config";
import { showToastText, toastFailure } from "./toast";
import { clearFieldErrors, showFieldError } from "./field-errors";
import { controlsChanged, setFlag, state } from "./state";
import { canShowHome, type RelayConfig } from "./types";
import { element, focusSoon, make, setHidden } from "./ui";
import { makeSpinner } from "./spinner";

export const PROVIDERS = ["codex", "claude", "kimi", "opencode", "zcode", "mcode"] as const;
export type Provider = (typeof PROVIDERS)[number];

const NAMES: Record<Provider, string> = {
  codex: "Codex", kimi: "Kimi Code", claude: "Claude Code", opencode: "OpenCode",
  zcode: "ZCode (community CLI)", mcode: "MiniMax Code · Beta",
};
const COMPACT_NAMES: Partial<Record<Provider, string>> = { zcode: "Z Code" };
export const GLYPHS: Record<Provider, string> = { codex: "⌘", claude: "✳", kimi: "K", opencode: "▣", zcode: "Z", mcode: "M" };

type ActionKind = "install" | "login";
interface StatusView { tone: string; action: ActionKind | null; label: TextKey | null; status: TextKey }

const STATUS: Record<string, StatusView> = {
  ready: { tone: "ready", action: null, label: null, status: "agentReady" },
  not_installed: { tone: "danger", action: "install", label: "installAgent", status: "agentNotInstalled" },
  not_logged_in: { tone: "warning", action: "login", label: "loginAgent", status: "agentNotLoggedIn" },
  outdated: { tone: "danger", action: "install", label: "updateAgent", status: "agentOutdated" },
  broken: { tone: "danger", action: "install", label: "reinstallAgent", status: "agentBroken" },
};

// An unknown status from a newer host is shown as the broken one: something must be repaired.
function statusView(record: AgentAvailability): StatusView {
  return STATUS[record.status] ?? STATUS.broken;
}

export const agents = {
  list: [] as AgentAvailability[],
  checking: false,
  failed: false,
  revision: new RevisionCounter(),
  actionKind: null as ActionKind | null,
};

export function isProvider(value: unknown): value is Provider {
  return typeof value === "string" && (PROVIDERS as readonly string[]).includes(value);
}

export function agentName(provider: string): string {
  if (!isProvider(provider)) return provider;
  return (compact.built && COMPACT_NAMES[provider]) || NAMES[provider];
}

export function agentStatusText(record: AgentAvailability): string {
  return text(statusView(record).status, { version: record.version ?? "—", minimum: record.minimum_version ?? "—" });
}

export function agentActionLabel(record: AgentAvailability): string {
  const view = statusView(record);
  if (!view.label) return "";
  if (state.flags.agentActionInFlight === record.provider)
    return text(agents.actionKind === "login" ? "openingAgentLogin" : "installingAgent");
  return text(view.label);
}

export function agentActionsBlocked(): boolean {
  const f = state.flags;
  return f.pairingInFlight || f.browserPairingCancellationInFlight || f.configSaveInFlight ||
    f.settingsSaveInFlight || f.languageSwitchInFlight || f.logoutInFlight || f.browserRevokeInFlight ||
    f.relayStartInFlight || f.workspacePickerInFlight || f.nativeLanguageReconciliationInFlight !== null ||
    f.installingUpdate || agents.checking || f.agentActionInFlight !== null;
}

// ---------------------------------------------------------------- check

export async function checkAgents(): Promise<void> {
  if (!state.bootstrap || !canShowHome(state.bootstrap) || agents.checking || state.flags.agentActionInFlight !== null)
    return;
  const revision = agents.revision.begin();
  agents.checking = true;
  agents.failed = false;
  renderAgentList();
  try {
    const list = await host.getAgentAvailability();
    if (!agents.revision.isCurrent(revision)) return;
    agents.list = Array.isArray(list) ? list : [];
  } catch {
    if (!agents.revision.isCurrent(revision)) return;
    agents.failed = true;
  }
  agents.checking = false;
  controlsChanged();
}

// ---------------------------------------------------------------- actions

function beginAction(provider: Provider, kind: ActionKind): void {
  agents.actionKind = kind;
  setFlag("agentActionInFlight", provider);
}

function endAction(): void {
  agents.actionKind = null;
  setFlag("agentActionInFlight", null);
}

export async function startAgentInstall(provider: Provider): Promise<void> {
  if (agentActionsBlocked()) return;
  beginAction(provider, "install");
  try {
    const record = await host.installAgent(provider);
    const index = agents.list.findIndex((entry) => entry.provider === provider);
    if (index >= 0) agents.list[index] = record;
    else agents.list.push(record);
    const agent = agentName(provider);
    showToastText(record.status === "ready" ? "agentUpdated" : "agentInstalled", { agent });
  } catch (error) {
    toastFailure(error, "agent_install_failed");
  } finally {
    endAction();
  }
}

export async function startAgentLogin(provider: Provider): Promise<void> {
  if (agentActionsBlocked()) return;
  beginAction(provider, "login");
  try {
    await host.openAgentLogin(provider);
    showToastText("agentLoginOpened", { agent: agentName(provider) });
  } catch (error) {
    toastFailure(error, "agent_login_failed");
  } finally {
    endAction();
  }
}

// ---------------------------------------------------------------- saving the choice

// Saves the record; its field errors show on the settings form.
export function saveConfig(config: RelayConfig): Promise<boolean> {
  return saveRecord(config, { started: clearFieldErrors, failed: (code) => showFieldError(code) });
}

// `from` is the segment button that asked; the save disables it, which drops its focus, so a
// keyboard user gets it back once the save is over (unless focus went elsewhere meanwhile).
function saveChoice(change: Partial<RelayConfig>, from?: HTMLButtonElement): void {
  if (!state.bootstrap) return;
  const focused = from !== undefined && document.activeElement === from;
  void saveConfig({ ...state.bootstrap.config, ...change }).then(() => {
    const active = document.activeElement;
    if (focused && from.isConnected && !from.disabled && (active === null || active === document.body)) focusSoon(from);
  });
}

// ---------------------------------------------------------------- rendering

function markChoice(group: HTMLElement, attribute: "adapter" | "provider", chosen: string | undefined): void {
  for (const button of group.querySelectorAll<HTMLElement>(`[data-${attribute}]`)) {
    const active = button.dataset[attribute] === chosen;
    button.classList.toggle("is-active", active);
    button.setAttribute("aria-pressed", String(active));
  }
}

export function renderAgentChoice(config: RelayConfig): void {
  attach();
  markChoice(element("adapter-segments"), "adapter", config.adapter);
  markChoice(element("provider-segments"), "provider", config.default_provider);
  setHidden(element("provider-row"), config.adapter !== "multi");
  renderAgentList();
}

export function renderAgentList(): void {
  const target = document.getElementById("agent-readiness");
  if (!target) return;
  const blocked = agentActionsBlocked();
  if (agents.checking) target.setAttribute("aria-busy", "true");
  else target.removeAttribute("aria-busy");
  if (agents.list.length === 0) {
    if (agents.checking || !agents.failed) {
      target.replaceChildren(make("div", { class: "agent-state", role: "status" }, [
        makeSpinner(),
        make("span", {}, [text("agentChecking")]),
      ]));
      return;
    }
    const retry = retryButton(state.flags.agentActionInFlight !== null || state.flags.installingUpdate);
    target.replaceChildren(make("div", { class: "agent-state", role: "alert" }, [
      make("span", { class: "agent-icon", "aria-hidden": "true" }, ["!"]),
      make("span", {}, [text("agentCheckFailed")]),
      retry,
    ]));
    return;
  }
  const rows: HTMLElement[] = [];
  for (const provider of PROVIDERS) {
    const record = agents.list.find((entry) => entry.provider === provider);
    if (record) rows.push(agentRow(provider, record, blocked));
  }
  if (agents.failed) rows.push(retryButton(blocked));
  target.replaceChildren(...rows);
}

function retryButton(disabled: boolean): HTMLButtonElement {
  const button = make("button", { type: "button", class: "secondary", "data-agent-action": "retry" }, [text("retryAgentCheck")]);
  button.disabled = disabled;
  return button;
}

function agentRow(provider: Provider, record: AgentAvailability, blocked: boolean): HTMLElement {
  const view = statusView(record);
  const ready = record.status === "ready";
  const icon = compact.built ? GLYPHS[provider] : ready ? "✓" : "!";
  const line = compact.built && ready
    ? make("span", { class: "agent-line" }, [`v${record.version ?? "—"}`, " ", make("span", { class: "agent-mark" }, [text("warmLoggedIn")])])
    : make("span", { class: "agent-line" }, [agentStatusText(record)]);
  const row = make("div", {
    class: "agent-row", "data-agent-provider": provider, "data-status": record.status, "data-tone": view.tone, tabindex: "-1",
  }, [
    make("span", { class: "agent-icon", "aria-hidden": "true" }, [icon]),
    make("span", { class: "agent-text" }, [make("span", { class: "agent-name" }, [agentName(provider)]), line]),
  ]);
  const label = agentActionLabel(record);
  if (label && view.action) {
    const button = make("button", { type: "button", class: "secondary", "data-agent-action": view.action, "data-provider": provider }, [label]);
    button.disabled = blocked;
    if (state.flags.agentActionInFlight === provider) button.setAttribute("aria-busy", "true");
    row.append(button);
  }
  return row;
}

// ---------------------------------------------------------------- input

let attached = false;

function attach(): void {
  if (attached) return;
  attached = true;
  element("agent-readiness").addEventListener("click", (event) => {
    const button = (event.target as HTMLElement).closest<HTMLButtonElement>("[data-agent-action]");
    if (!button || button.disabled) return;
    const kind = button.dataset.agentAction;
    if (kind === "retry") {
      void checkAgents();
      return;
    }
    const provider = button.dataset.provider;
    if (!isProvider(provider)) return;
    if (kind === "login") void startAgentLogin(provider);
    else void startAgentInstall(provider);
  });
  const adapters = element("adapter-segments");
  const providers = element("provider-segments");
  adapters.addEventListener("click", (event) => {
    const button = (event.target as HTMLElement).closest<HTMLButtonElement>("[data-adapter]");
    if (button && !button.disabled) saveChoice({ adapter: button.dataset.adapter }, button);
  });
  providers.addEventListener("click", (event) => {
    const button = (event.target as HTMLElement).closest<HTMLButtonElement>("[data-provider]");
    if (button && !button.disabled) saveChoice({ default_provider: button.dataset.provider }, button);
  });
  for (const group of [adapters, providers]) group.addEventListener("keydown", (event) => moveInGroup(group, event));
  document.addEventListener("click", (event) => {
    const button = (event.target as HTMLElement).closest<HTMLButtonElement>("#warm-enable-agents");
    if (button && !button.disabled && !agentActionsBlocked()) saveChoice({ adapter: "multi" });
  });
  window.addEventListener("focus", () => void checkAgents());
}

function moveInGroup(group: HTMLElement, event: KeyboardEvent): void {
  if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
  const enabled = [...group.querySelectorAll<HTMLButtonElement>("button")].filter((button) => !button.disabled);
  if (enabled.length < 2) return;
  const index = enabled.indexOf(event.target as HTMLButtonElement);
  if (index < 0) return;
  const forward = (event.key === "ArrowRight") !== (directionOf(currentLanguage()) === "rtl");
  const next = enabled[(index + (forward ? 1 : -1) + enabled.length) % enabled.length];
  event.preventDefault();
  next.focus();
  next.click();
}

// Called by the shell after its own control lock: the agent list applies its stricter rule, and
// "Enable all agents" has its own.
export function refreshAgentControls(): void {
  renderAgentList();
  const enableAll = document.getElementById("warm-enable-agents") as HTMLButtonElement | null;
  if (enableAll) enableAll.disabled = agentActionsBlocked() || state.flags.configSaveInFlight;
}
