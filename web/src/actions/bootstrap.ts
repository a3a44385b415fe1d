// The host's state for the page: asking for it with the stale-answer rule, and applying the
// bootstrap that a command answered.
import { host } from "../commands";
import { currentLanguage, loadLanguage } from "../i18n/catalogue";
import { isSupportedLanguage } from "../i18n/languages";
import { setBootstrap, state } from "../state";
import { LOCALE_KEY, writeStored } from "../storage";
import { canShowHome, type Bootstrap } from "../types";
import { applyPageLanguage, reconcileHostLanguage } from "./language";

// A Relay status event that reached the page while a request ran is newer than the Relay
// snapshot in that request's answer: the host took the snapshot before it sent the event.
function withNewerRelay(bootstrap: Bootstrap, eventsBefore: number): Bootstrap {
  return state.relayEvents !== eventsBefore && state.lastEventSnapshot
    ? { ...bootstrap, relay: state.lastEventSnapshot }
    : bootstrap;
}

// `eventsBefore` is `state.relayEvents` as it was when the command that answered was sent.
export function applyBootstrap(bootstrap: Bootstrap, eventsBefore: number): void {
  state.revision.invalidate();
  setBootstrap(withNewerRelay(bootstrap, eventsBefore), { checkAgents: true });
}

// The first bootstrap request leaves as soon as the status subscription is in place, while the
// page is still being built; the first load then takes its answer, and a status event that
// arrived after it left still wins over it.
let prefetched: { request: Promise<Bootstrap>; eventsBefore: number } | null = null;

export function usePrefetchedBootstrap(request: Promise<Bootstrap>, eventsBefore: number): void {
  request.catch(() => undefined);
  prefetched = { request, eventsBefore };
}

// Answers true when the answer was applied, false when a newer change made it stale.
export async function reloadBootstrap(): Promise<boolean> {
  const revision = state.revision.begin();
  const switchesBefore = state.languageSwitches;
  const noSwitchRunning = !state.flags.languageSwitchInFlight;
  const firstLoad = state.bootstrap === null;
  const homeBefore = canShowHome(state.bootstrap);
  let answer: Bootstrap;
  const eventsBefore = prefetched?.eventsBefore ?? state.relayEvents;
  const request = prefetched?.request ?? host.bootstrap();
  prefetched = null;
  try {
    answer = await request;
  } catch (error) {
    if (!state.revision.isCurrent(revision)) return false;
    throw error;
  }
  if (!state.revision.isCurrent(revision)) return false;
  const switchedMeanwhile = state.languageSwitches !== switchesBefore || !noSwitchRunning || state.flags.languageSwitchInFlight;
  let language = currentLanguage();
  const hostLanguage = answer.config?.ui_language;
  if (isSupportedLanguage(hostLanguage) && !switchedMeanwhile) language = hostLanguage;
  if (language !== currentLanguage()) {
    try {
      await loadLanguage(language);
    } catch {
      language = currentLanguage();
    }
    if (!state.revision.isCurrent(revision)) return false;
  }
  if (language !== currentLanguage()) {
    applyPageLanguage(language);
    writeStored(LOCALE_KEY, language);
  }
  const record = withNewerRelay({ ...answer, config: { ...answer.config, ui_language: language } }, eventsBefore);
  if (switchedMeanwhile) state.hostLanguage.needsReconciliation = true;
  // No agent check here: start-up and its retry start one after their own later steps, and a
  // reload after a failed command starts none.
  setBootstrap(record, { firstLoad, lostHome: homeBefore && !canShowHome(record) });
  if (switchedMeanwhile) void reconcileHostLanguage();
  return true;
}
