// Settings failures shown next to the field they concern, in the current language.
import type { DesktopErrorCode } from "./commands";
import { errorText } from "./i18n/catalogue";
import { make } from "./ui";

// The element after which each code's message appears; codes of no one field go to the
// settings section's head.
const FIELD_ANCHORS: Partial<Record<DesktopErrorCode, string>> = {
  workspace_invalid: "choose-workspace",
  workspace_picker_failed: "choose-workspace",
  codex_path_invalid: "adapter-segments",
  kimi_path_invalid: "adapter-segments",
  claude_path_invalid: "adapter-segments",
  autostart_failed: "launch-at-login",
};
const GENERAL_ANCHOR = "saved-state";

export function fieldOf(code: DesktopErrorCode): string {
  return FIELD_ANCHORS[code] ?? GENERAL_ANCHOR;
}

// `field` names the field when the failing action belongs to one (the folder picker, say).
export function showFieldError(code: DesktopErrorCode, field: string = fieldOf(code)): void {
  clearFieldErrors();
  const anchor = document.getElementById(field);
  if (!anchor) return;
  const message = make("p", { class: "field-error", role: "alert", "data-error-code": code, "data-error-for": anchor.id });
  message.textContent = errorText(code);
  const host = anchor.id === "launch-at-login" ? anchor.closest("label") ?? anchor : anchor.id === GENERAL_ANCHOR ? anchor.closest(".section-head") ?? anchor : anchor;
  host.after(message);
  if (anchor instanceof HTMLInputElement || anchor instanceof HTMLButtonElement) anchor.setAttribute("aria-invalid", "true");
}

export function clearFieldErrors(): void {
  for (const node of document.querySelectorAll(".field-error")) node.remove();
  for (const node of document.querySelectorAll("[aria-invalid]")) node.removeAttribute("aria-invalid");
}

export function retranslateFieldErrors(): void {
  for (const node of document.querySelectorAll<HTMLElement>(".field-error"))
    node.textContent = errorText(node.dataset.errorCode as DesktopErrorCode);
}
