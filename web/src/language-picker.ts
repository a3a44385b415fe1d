// The settings dialog's language picker: one radio per language, arrow keys to move, and the
// marks that say a switch cannot start now.
import { currentLanguage } from "./i18n/catalogue";
import { directionOf, isSupportedLanguage, LANGUAGES } from "./i18n/languages";
import { switchLanguage } from "./actions/language";
import { applyTexts } from "./page-texts";
import { state, type Change } from "./state";
import { element } from "./ui";

// The options a row holds as the picker is laid out now: two columns, one in a narrow window.
function columns(options: HTMLElement[]): number {
  const top = options[0].offsetTop;
  const nextRow = options.findIndex((option) => option.offsetTop !== top);
  return nextRow < 0 ? options.length : nextRow;
}

export function buildLanguagePicker(): void {
  const picker = element("language-picker");
  for (const language of LANGUAGES) {
    const option = document.createElement("button");
    option.type = "button";
    option.setAttribute("role", "radio");
    option.dataset.language = language.code;
    option.lang = language.code;
    option.dir = language.dir;
    option.textContent = language.label;
    picker.append(option);
  }
  picker.addEventListener("click", (event) => {
    const option = (event.target as HTMLElement).closest<HTMLElement>("[data-language]");
    if (!option) return;
    const code = option.dataset.language;
    if (picker.getAttribute("aria-disabled") === "true" || !isSupportedLanguage(code)) {
      applyTexts();
      return;
    }
    void switchLanguage(code);
  });
  picker.addEventListener("keydown", (event) => {
    const options = [...picker.querySelectorAll<HTMLElement>("[data-language]")];
    const index = options.indexOf(event.target as HTMLElement);
    if (index < 0) return;
    const rtl = directionOf(currentLanguage()) === "rtl";
    const perRow = columns(options);
    const moves: Record<string, number> = {
      ArrowLeft: rtl ? 1 : -1, ArrowRight: rtl ? -1 : 1, ArrowUp: -perRow, ArrowDown: perRow,
    };
    let target: number;
    if (event.key in moves) target = (index + moves[event.key] + options.length) % options.length;
    else if (event.key === "Home") target = 0;
    else if (event.key === "End") target = options.length - 1;
    else return;
    event.preventDefault();
    options[target].focus();
    options[target].click();
  });
}

// The language picker is marked unavailable while an operation that a language switch would
// disturb runs.
export function markLanguagePicker(flag: Change & { part: "flags" }): void {
  const picker = element("language-picker");
  const f = state.flags;
  switch (flag.flag) {
    case "languageSwitchInFlight":
      if (f.languageSwitchInFlight) {
        picker.setAttribute("aria-disabled", "true");
        picker.setAttribute("aria-busy", "true");
      } else {
        picker.removeAttribute("aria-disabled");
        picker.removeAttribute("aria-busy");
        applyTexts();
      }
      break;
    case "configSaveInFlight":
    case "installingUpdate":
    case "relayStartInFlight":
    case "workspacePickerInFlight": {
      const held = f.languageSwitchInFlight || f.configSaveInFlight ||
        (flag.flag !== "configSaveInFlight" && f.installingUpdate) ||
        (flag.flag !== "configSaveInFlight" && flag.flag !== "installingUpdate" && (f.relayStartInFlight || f.workspacePickerInFlight));
      if (!flag.cleared) picker.setAttribute("aria-disabled", "true");
      else if (!held) picker.removeAttribute("aria-disabled");
      break;
    }
  }
}
