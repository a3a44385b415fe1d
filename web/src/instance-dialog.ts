// The service-instance entry and dialog: pick the official service or a self-hosted one, check
// the address with the host, confirm the reset and switch.
import { host } from "./commands";
import { ERROR_TEXT_KEYS, currentLanguage, errorText } from "./i18n/catalogue";
import { instanceText, type InstanceTextKey } from "./i18n/instance-texts";
import { directionOf } from "./i18n/languages";
import { forgetClientList } from "./client-list";
import { disposeFeedback } from "./feedback-dialog";
import { forgetPendingUpdate } from "./update";
import { OFFICIAL_ORIGIN, isOfficial, normalizeOrigin, refusedStatus, type ProbeStatus } from "./instance-rules";
import { applyBootstrap, reloadBootstrap } from "./actions/bootstrap";
import { setBootstrap, setFlag, state } from "./state";
import type { Bootstrap } from "./types";
import { element, focusSoon, openDialog } from "./ui";

// What the pairing flows and the other screens do around a switch; they fill these in.
export const instanceHooks = {
  // Stops the running pairing attempt; a client pairing waiting at the old service is cancelled
  // there (and the cancellation awaited) before the switch begins.
  abandonPairing: async (): Promise<void> => undefined,
  // Forgets what belonged to the old service: the pending sign-in error and the remembered
  // origins of started client pairings.
  forgetService: [] as Array<() => void>,
};

const probe = {
  origin: null as string | null,
  revision: 0,
  running: false,
};
let status: ProbeStatus | null = null;
let attached = false;

export function instanceDialogBlocked(): boolean {
  const f = state.flags;
  return f.instanceSwitchInFlight || f.installingUpdate || state.pairing.phase === "finishing" || f.configSaveInFlight ||
    f.settingsSaveInFlight || f.logoutInFlight || f.browserRevokeInFlight || f.relayStartInFlight ||
    f.workspacePickerInFlight || f.folderAccessRequestInFlight || f.agentActionInFlight !== null ||
    f.nativeLanguageReconciliationInFlight !== null || f.browserPairingCancellationInFlight;
}

function t(key: InstanceTextKey): string {
  return instanceText(currentLanguage(), key);
}

// The dialog's table is Chinese or English, so in any other language (a right-to-left one too)
// its texts are marked as English and laid out left to right.
function markTableLanguage(target: HTMLElement): void {
  target.lang = currentLanguage() === "zh-CN" ? "zh-CN" : "en";
  target.dir = "ltr";
}

// ---------------------------------------------------------------- entry

export function renderInstanceEntry(bootstrap: Bootstrap | null): void {
  attach();
  const entry = element<HTMLButtonElement>("open-instance-settings");
  const url = bootstrap?.config?.server_url ?? "";
  const where = !url ? "—" : isOfficial(url) ? t("official") : url;
  entry.textContent = `${t("title")} · ${where}`;
  markTableLanguage(entry);
  markTableLanguage(element("instance-dialog"));
  renderStatus();
  entry.classList.remove("is-hidden");
  entry.disabled = !url || state.flags.instanceSwitchInFlight;
}

// ---------------------------------------------------------------- dialog state

function renderStatus(): void {
  const line = element("instance-status");
  delete line.dataset.instanceText;
  delete line.dataset.i18n;
  delete line.dataset.tone;
  line.removeAttribute("lang");
  line.removeAttribute("dir");
  if (!status) line.textContent = "";
  else if ("instance" in status) {
    line.dataset.instanceText = status.instance;
    line.textContent = t(status.instance);
    if (status.instance === "failure" || status.instance === "resetFailure") line.dataset.tone = "error";
  } else {
    // This one text comes from the page's catalogue, in the page's own language.
    line.lang = currentLanguage();
    line.dir = directionOf(currentLanguage());
    line.dataset.i18n = ERROR_TEXT_KEYS[status.error];
    line.textContent = errorText(status.error);
    line.dataset.tone = "error";
  }
}

function setStatus(next: ProbeStatus | null): void {
  status = next;
  renderStatus();
}

function refreshSave(): void {
  const confirmed = element<HTMLInputElement>("instance-confirm").checked;
  element<HTMLButtonElement>("instance-save").disabled = !confirmed || !probe.origin || state.flags.instanceSwitchInFlight;
}

function resetProbeState(): void {
  probe.origin = null;
  probe.revision += 1;
  element<HTMLInputElement>("instance-confirm").checked = false;
  element<HTMLButtonElement>("instance-save").disabled = true;
  setStatus(null);
}

function applyKind(kind: string, focus: boolean): void {
  const field = element<HTMLInputElement>("instance-origin");
  const official = kind === "official";
  field.readOnly = official;
  if (official) field.value = OFFICIAL_ORIGIN;
  else {
    field.value = "";
    if (focus) field.focus();
  }
}

// The texts of the current language: the dialog's own table (Chinese or English).
function fillTexts(): void {
  for (const node of element("instance-dialog").querySelectorAll<HTMLElement>("[data-instance-text]"))
    node.textContent = t(node.dataset.instanceText as InstanceTextKey);
  renderStatus();
}

// ---------------------------------------------------------------- actions

export function openInstanceDialog(): void {
  const bootstrap = state.bootstrap;
  if (!bootstrap || instanceDialogBlocked()) return;
  attach();
  fillTexts();
  const url = bootstrap.config?.server_url ?? "";
  const kind = isOfficial(url) ? "official" : "custom";
  element<HTMLSelectElement>("instance-kind").value = kind;
  const field = element<HTMLInputElement>("instance-origin");
  field.value = url;
  field.readOnly = kind === "official";
  resetProbeState();
  openDialog(element<HTMLDialogElement>("instance-dialog"));
}

export async function checkInstance(): Promise<void> {
  if (probe.running || !state.bootstrap || instanceDialogBlocked()) return;
  resetProbeState();
  const revision = probe.revision;
  const button = element<HTMLButtonElement>("instance-probe");
  probe.running = true;
  button.disabled = true;
  setStatus({ instance: "checking" });
  try {
    const check = normalizeOrigin(element<HTMLInputElement>("instance-origin").value);
    if (!check.ok) {
      if (revision === probe.revision) setStatus(refusedStatus(check.failure));
      return;
    }
    const capabilities = await host.probeInstance(check.origin);
    if (revision !== probe.revision) return;
    probe.origin = check.origin;
    setStatus({ instance: capabilities?.setup_required === true ? "setup" : "ready" });
    refreshSave();
  } catch {
    if (revision === probe.revision) setStatus(refusedStatus(null));
  } finally {
    probe.running = false;
    button.disabled = false;
  }
}

export async function switchInstance(): Promise<void> {
  const bootstrap = state.bootstrap;
  const confirmed = element<HTMLInputElement>("instance-confirm").checked;
  if (!bootstrap || !probe.origin || !confirmed || instanceDialogBlocked()) return;
  const check = normalizeOrigin(element<HTMLInputElement>("instance-origin").value);
  if (!check.ok || check.origin !== probe.origin) return;
  const origin = probe.origin;
  // A running pairing is withdrawn at the old service first; while that runs the queued
  // withdrawal blocks the dialog, and a dialog closed meanwhile switches nothing.
  await instanceHooks.abandonPairing();
  if (probe.origin !== origin || !element<HTMLDialogElement>("instance-dialog").open) return;
  // The switch owns the dialog from here: no second switch, probe or close starts meanwhile.
  setFlag("instanceSwitchInFlight", true);
  setFlag("configSaveInFlight", true);
  const form = element<HTMLFormElement>("instance-form");
  form.inert = true;
  element<HTMLButtonElement>("instance-save").disabled = true;
  renderInstanceEntry(state.bootstrap);
  let failed = false;
  try {
    const eventsBefore = state.relayEvents;
    const answer = await host.switchInstance(origin, bootstrap.config?.server_url ?? "");
    forgetClientList({ empty: true });
    disposeFeedback();
    forgetPendingUpdate();
    for (const forget of instanceHooks.forgetService) forget();
    applyBootstrap(answer, eventsBefore);
    element<HTMLDialogElement>("instance-dialog").close();
    focusSoon(element("login-button"));
  } catch {
    failed = true;
    await reloadBootstrap().catch(() => undefined);
  } finally {
    form.inert = false;
    resetProbeState();
    if (failed) setStatus({ instance: "resetFailure" });
    setFlag("instanceSwitchInFlight", false);
    setFlag("configSaveInFlight", false);
    if (state.bootstrap) setBootstrap(state.bootstrap);
    else renderInstanceEntry(null);
  }
}

function closeDialog(): void {
  if (state.flags.instanceSwitchInFlight) return;
  resetProbeState();
  element<HTMLDialogElement>("instance-dialog").close();
}

// ---------------------------------------------------------------- input

function attach(): void {
  if (attached) return;
  attached = true;
  const dialog = element<HTMLDialogElement>("instance-dialog");
  element("open-instance-settings").addEventListener("click", openInstanceDialog);
  element("instance-kind").addEventListener("change", (event) => {
    applyKind((event.target as HTMLSelectElement).value, true);
    resetProbeState();
  });
  element("instance-origin").addEventListener("input", resetProbeState);
  element("instance-confirm").addEventListener("change", refreshSave);
  element("instance-cancel").addEventListener("click", closeDialog);
  element("instance-probe").addEventListener("click", () => void checkInstance());
  element("instance-form").addEventListener("submit", (event) => {
    event.preventDefault();
    void switchInstance();
  });
  dialog.addEventListener("cancel", (event) => {
    if (state.flags.instanceSwitchInFlight) event.preventDefault();
    else resetProbeState();
  });
}
