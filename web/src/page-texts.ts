// The page's fixed texts in the current language: every element that names its text key,
// the document's language and direction, and the language choices.
import { currentLanguage, text, type TextKey } from "./i18n/catalogue";
import { instanceText, type InstanceTextKey } from "./i18n/instance-texts";
import { directionOf, labelOf } from "./i18n/languages";
import { element } from "./ui";

const app = () => element("app");

export function applyTexts(): void {
  const language = currentLanguage();
  document.documentElement.lang = language;
  document.documentElement.dir = directionOf(language);
  for (const node of app().querySelectorAll<HTMLElement>("[data-i18n]")) node.textContent = text(node.dataset.i18n as TextKey);
  for (const node of app().querySelectorAll<HTMLElement>("[data-i18n-aria-label]"))
    node.setAttribute("aria-label", text(node.dataset.i18nAriaLabel as TextKey));
  for (const node of app().querySelectorAll<HTMLElement>("[data-i18n-title]")) node.title = text(node.dataset.i18nTitle as TextKey);
  for (const node of app().querySelectorAll<HTMLElement>("[data-instance-text]"))
    node.textContent = instanceText(language, node.dataset.instanceText as InstanceTextKey);
  element("language-current").textContent = labelOf(language);
  for (const option of app().querySelectorAll<HTMLElement>("[data-language]")) {
    const chosen = option.dataset.language === language;
    option.setAttribute("aria-checked", String(chosen));
    option.tabIndex = chosen ? 0 : -1;
  }
  const select = document.getElementById("warm-language") as HTMLSelectElement | null;
  if (select) select.value = language;
}
