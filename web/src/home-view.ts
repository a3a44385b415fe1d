// The home view: the Relay status card with its time, error line and "Reconnect", the
// diagnostics summary drawn from the same snapshot, and in the compact layout the readiness
// summary with its one next step and the overview of the three main agents.
import { desktopErrorCode, host, type AgentAvailability } from "./commands";
import { errorText, text, type TextKey } from "./i18n/catalogue";
import {
  agentActionLabel, agentActionsBlocked, agentName, agents, agentStatusText, checkAgents, GLYPHS, isProvider,
  startAgentInstall, startAgentLogin,
} from "./agents-view";
import { compact, openSettingsSection } from "./compact";
import { deviceDisplayName } from "./device-name";
import { clockText, fillDiagnostics } from "./diagnostics-view";
import { toastFailure } from "./toast";
import { isBusy, setFlag, setRelay, state } from "./state";
import { canShowHome, type Bootstrap, type RelaySnapshot } from "./types";
import { element, focusSoon, make, setHidden, setI18n } from "./ui";

export interface StatusKeys { label: TextKey; detail: TextKey; tone: "pending" | "success" | "danger" }

const PHASES: Record<string, StatusKeys> = {
  stopped: { label: "stoppedLabel", detail: "stoppedDetail", tone: "pending" },
  starting: { label: "startingLabel", detail: "startingDetail", tone: "pending" },
  connected: { label: "connectedLabel", detail: "connectedDetail", tone: "success" },
  stopping: { label: "stoppingLabel", detail: "stoppingDetail", tone: "pending" },
  error: { label: "errorLabel", detail: "errorDetail", tone: "danger" },
};

export function phaseKeys(phase: string | undefined): StatusKeys {
  return PHASES[phase ?? ""] ?? PHASES.stopped;
}

// Signed in on macOS, but no client connected yet: the Relay waits for the first one.
export function waitingForFirstClient(bootstrap: Bootstrap): boolean {
  return bootstrap.platform?.os === "macos" && bootstrap.secrets?.device_token === true &&
    bootstrap.secrets?.e2ee_key !== true && (bootstrap.config?.browser_ids ?? []).length === 0;
}

// The error line's text, or null when none is shown (connected, or no error).
export function relayErrorText(snapshot: RelaySnapshot): string | null {
  if (snapshot.phase === "connected" || !snapshot.last_error) return null;
  return errorText(desktopErrorCode(snapshot.last_error, "relay_start_failed"));
}

// Time, error line and diagnostics summary of one status rendering. `plain` is the
// signed-in-without-clients face, which has neither time nor error line.
export function renderStatusDetails(snapshot: RelaySnapshot, plain: boolean): void {
  element("status-time").textContent = plain ? "—" : clockText(snapshot.started_at);
  const errorLine = plain ? null : relayErrorText(snapshot);
  const errorBox = element("status-error");
  errorBox.textContent = errorLine ?? "";
  setHidden(errorBox, errorLine === null);
  const limited = snapshot.file_access_limited === true;
  setHidden(element("file-access-warning"), !limited);
  setHidden(element("open-file-access-settings"), state.bootstrap?.platform?.os !== "macos");
  const summary = errorLine ?? text(limited ? "fileAccessWarningTitle" : "diagnosticsHealthy");
  fillDiagnostics(summary, snapshot);
}

// ---------------------------------------------------------------- the status card

// Whether the card shows the signed-in-without-clients face: only a bootstrap rendering puts it
// up, and the next status event replaces it with the phase.
let waitingFace = false;

// `source`: a whole bootstrap, a status event, or a command's answer (which keeps the face).
export function renderRelayStatus(source: "bootstrap" | "event" | "answer"): void {
  const bootstrap = state.bootstrap;
  if (!bootstrap) return;
  const snapshot = bootstrap.relay ?? {};
  if (source === "event") waitingFace = false;
  else if (source === "bootstrap" || !waitingForFirstClient(bootstrap))
    waitingFace = source === "bootstrap" && waitingForFirstClient(bootstrap);
  const waiting = waitingFace;
  const keys = waiting
    ? { label: "signedInNoClientsLabel" as TextKey, detail: "signedInNoClientsDetail" as TextKey, tone: "pending" }
    : phaseKeys(snapshot.phase);
  setI18n(element("status-label"), keys.label);
  setI18n(element("status-detail"), keys.detail);
  element("status-card").dataset.tone = keys.tone;
  renderStatusDetails(snapshot, waiting);
  refreshRelayControls();
  renderCompactHome();
}

export function refreshRelayControls(): void {
  const bootstrap = state.bootstrap;
  if (!bootstrap) return;
  const phase = bootstrap.relay?.phase;
  const offered = !waitingFace &&
    (phase === "error" || (phase === "starting" && !!bootstrap.relay?.last_error));
  const visible = offered || state.flags.relayStartInFlight;
  setHidden(element("status-actions"), !visible);
  const retry = element<HTMLButtonElement>("retry-relay");
  retry.disabled = !visible || (isBusy() && !state.flags.relayStartInFlight);
  setI18n(retry, state.flags.relayStartInFlight ? "connecting" : "reconnect");
}

// ---------------------------------------------------------------- "Reconnect"

export async function reconnectRelay(): Promise<void> {
  if (isBusy()) return;
  const card = element("status-card");
  card.setAttribute("aria-busy", "true");
  setFlag("relayStartInFlight", true);
  let failed = false;
  try {
    setRelay(await host.start());
  } catch (error) {
    failed = true;
    toastFailure(error, "relay_start_failed");
  } finally {
    card.removeAttribute("aria-busy");
    setFlag("relayStartInFlight", false);
    focusSoon(failed ? element("retry-relay") : card);
  }
}


// ---------------------------------------------------------------- readiness summary

export type Summary =
  | { kind: "sign-in" | "first-device" | "relay" | "check-failed" | "checking" | "ready"; tone: StatusKeys["tone"] }
  | { kind: "agent"; tone: "pending"; provider: string; record: AgentAvailability };

export function readinessSummary(bootstrap: Bootstrap, list: AgentAvailability[], checking: boolean, failed: boolean): Summary {
  if (bootstrap.secrets?.device_token !== true) return { kind: "sign-in", tone: "pending" };
  if (bootstrap.secrets?.e2ee_key !== true && (bootstrap.config?.browser_ids ?? []).length === 0)
    return { kind: "first-device", tone: "pending" };
  const phase = bootstrap.relay?.phase;
  if (phase !== "connected") return { kind: "relay", tone: phase === "error" ? "danger" : "pending" };
  if (failed) return { kind: "check-failed", tone: "pending" };
  if (checking || list.length === 0) return { kind: "checking", tone: "pending" };
  const adapter = bootstrap.config?.adapter;
  if (adapter === "multi" && list.some((entry) => entry.status === "ready")) return { kind: "ready", tone: "success" };
  const target = adapter === "multi"
    ? (list.find((entry) => entry.status === "not_logged_in") ?? list[0]).provider
    : adapter;
  const record = list.find((entry) => entry.provider === target);
  if (!record) return { kind: "check-failed", tone: "pending" };
  if (record.status === "ready") return { kind: "ready", tone: "success" };
  return { kind: "agent", tone: "pending", provider: record.provider, record };
}

const WARM_AGENTS = ["codex", "claude", "kimi"] as const;
let nextStep: (() => void) | null = null;

function agentTitle(record: AgentAvailability): TextKey {
  if (record.status === "not_logged_in") return "minimalAgentLoginTitle";
  if (record.status === "not_installed") return "minimalAgentInstallTitle";
  return "minimalAgentRepairTitle";
}

export function renderCompactHome(): void {
  const bootstrap = state.bootstrap;
  if (!compact.built || !bootstrap || !canShowHome(bootstrap)) return;
  const summary = readinessSummary(bootstrap, agents.list, agents.checking, agents.failed);
  const action = element<HTMLButtonElement>("minimal-home-action");
  action.hidden = true;
  action.disabled = false;
  nextStep = null;
  element("status-card").dataset.tone = summary.tone;
  element("moonlight-device-name").textContent = deviceDisplayName(bootstrap.platform, text);
  const connected = bootstrap.relay?.phase === "connected";
  element("moonlight-connection").dataset.connected = String(connected);
  setI18n(element("moonlight-connection-label"), connected ? "connectedBadge" : "notConnected");
  const label = element("status-label");
  const detail = element("status-detail");
  const show = (labelKey: TextKey, detailKey: TextKey) => {
    setI18n(label, labelKey);
    setI18n(detail, detailKey);
  };
  if (summary.kind === "ready") show("warmReady", "warmReadyDetail");
  else if (summary.kind === "checking") show("agentChecking", "agentHelp");
  else if (summary.kind === "check-failed") {
    show("agentCheckFailed", "retryAgentCheck");
    action.textContent = text("retryAgentCheck");
    action.hidden = false;
    action.disabled = agentActionsBlocked();
    nextStep = () => void checkAgents();
  } else if (summary.kind === "agent") {
    const name = agentName(summary.provider);
    delete label.dataset.i18n;
    label.textContent = text(agentTitle(summary.record), { agent: name });
    setI18n(detail, "minimalAgentActionDetail");
    action.textContent = agentActionLabel(summary.record) || text("settings");
    action.hidden = false;
    action.disabled = agentActionsBlocked();
    const provider = summary.provider;
    const status = summary.record.status;
    nextStep = () => {
      if (!isProvider(provider)) return;
      if (status === "not_logged_in") void startAgentLogin(provider);
      else if (status === "not_installed" || status === "outdated" || status === "broken") void startAgentInstall(provider);
      else openSettingsSection(null, "agents");
    };
  }
  setHidden(element("minimal-connect"), false);
  renderWarmAgents();
}

function renderWarmAgents(): void {
  const list = element("warm-agent-list");
  for (const provider of WARM_AGENTS) {
    let button = list.querySelector<HTMLButtonElement>(`[data-warm-agent="${provider}"]`);
    if (!button) {
      button = make("button", { type: "button", class: "warm-agent", "data-warm-agent": provider }, [
        make("span", { class: "warm-agent-glyph", "aria-hidden": "true" }, [GLYPHS[provider]]),
        make("span", { class: "warm-agent-name" }),
        make("span", { class: "warm-agent-status" }),
        make("span", { class: "warm-agent-mark", "aria-hidden": "true" }, ["›"]),
      ]);
      button.addEventListener("click", () => openSettingsSection(null, "agents"));
      list.append(button);
    }
    const record = agents.list.find((entry) => entry.provider === provider);
    const failed = agents.failed || !record;
    let status: string;
    if (agents.checking) status = text("warmChecking");
    else if (failed) status = text("agentCheckFailed");
    else if (record.status === "ready") status = text("warmLoggedIn");
    else status = agentStatusText(record);
    button.querySelector(".warm-agent-name")!.textContent = agentName(provider);
    button.querySelector(".warm-agent-status")!.textContent = status;
    button.dataset.tone = !agents.checking && !failed && record.status === "ready" ? "success" : "pending";
  }
}

let attached = false;

export function attachHomeHandlers(): void {
  if (attached) return;
  attached = true;
  element("retry-relay").addEventListener("click", () => void reconnectRelay());
  document.addEventListener("click", (event) => {
    const button = (event.target as HTMLElement).closest<HTMLButtonElement>("#minimal-home-action");
    if (button && !button.disabled && nextStep) nextStep();
  });
}
