// The diagnostics dialog: a one-line summary and the host's recent log, each entry's message
// shown only through the diagnostic table (never the host's raw text).
import { currentLanguage, diagnosticText, text } from "./i18n/catalogue";
import type { RelaySnapshot } from "./types";
import { element, openDialog } from "./ui";

// Hours, minutes and seconds in the language's format; "—" for a missing or invalid time.
export function clockText(value: string | null | undefined): string {
  if (!value) return "—";
  const at = new Date(value);
  if (Number.isNaN(at.getTime())) return "—";
  return new Intl.DateTimeFormat(currentLanguage(), { hour: "2-digit", minute: "2-digit", second: "2-digit" }).format(at);
}

export function diagnosticLogText(snapshot: RelaySnapshot | null | undefined): string {
  const entries = snapshot?.logs ?? [];
  if (entries.length === 0) return text("noDiagnostics");
  return entries
    .map((entry) => `${clockText(entry.at)}  ${text(entry.level === "error" ? "errorLog" : "infoLog")}  ${diagnosticText(entry.message ?? "")}`)
    .join("\n");
}

// The texts are composed here, so the elements drop the catalogue key the start-up put on them
// (applying the texts again would bring the placeholder back).
export function fillDiagnostics(summary: string, snapshot: RelaySnapshot | null | undefined): void {
  for (const [id, content] of [["diagnostic-summary", summary], ["diagnostic-log", diagnosticLogText(snapshot)]]) {
    const target = element(id);
    delete target.dataset.i18n;
    target.textContent = content;
  }
}

export function openDiagnostics(): void {
  openDialog(element<HTMLDialogElement>("diagnostics-dialog"));
}

export function closeDiagnostics(): void {
  const dialog = element<HTMLDialogElement>("diagnostics-dialog");
  if (dialog.open) dialog.close();
}
