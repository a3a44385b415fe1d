// The diagnostics dialog: a one-line summary and the host's recent log, each entry's message
// shown only through the diagnostic table (never the host's raw text).
import { currentLanguage, diagnosticText, text } from "./i18n/catalogue";
import type { RelaySnapshot } from "./types";
import { element, openDialog } from "./ui";

// One formatter per language: making one costs far more than formatting with it, and a full
// log formats 80 times per status event.
let clock: { language: string; format: Intl.DateTimeFormat } | null = null;

// Hours, minutes and seconds in the language's format; "—" for a missing or invalid time.
export function clockText(value: string | null | undefined): string {
  if (!value) return "—";
  const at = new Date(value);
  if (Number.isNaN(at.getTime())) return "—";
  const language = currentLanguage();
  if (clock?.language !== language)
    clock = { language, format: new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit", second: "2-digit" }) };
  return clock.format.format(at);
}

export function diagnosticLogText(snapshot: RelaySnapshot | null | undefined): string {
  const entries = snapshot?.logs ?? [];
  if (entries.length === 0) return text("noDiagnostics");
  return entries
    .map((entry) => `${clockText(entry.at)}  ${text(entry.level === "error" ? "errorLog" : "infoLog")}  ${diagnosticText(entry.message ?? "")}`)
    .join("\n");
}

// The log as last written, so that a status event with the same log leaves it alone.
let written: { language: string; logs: string } | null = null;

// Once filled, both texts come from the snapshot; the language switch fills them again.
export function fillDiagnostics(summary: string, snapshot: RelaySnapshot | null | undefined): void {
  const summaryTarget = element("diagnostic-summary");
  delete summaryTarget.dataset.i18n;
  if (summaryTarget.textContent !== summary) summaryTarget.textContent = summary;
  const target = element("diagnostic-log");
  const language = currentLanguage();
  const logs = JSON.stringify(snapshot?.logs ?? []);
  // Start-up writes its own text into the log, marked with its key.
  if (target.dataset.i18n === undefined && written?.language === language && written.logs === logs) return;
  delete target.dataset.i18n;
  target.textContent = diagnosticLogText(snapshot);
  written = { language, logs };
}

export function openDiagnostics(): void {
  openDialog(element<HTMLDialogElement>("diagnostics-dialog"));
}

export function closeDiagnostics(): void {
  const dialog = element<HTMLDialogElement>("diagnostics-dialog");
  if (dialog.open) dialog.close();
}
