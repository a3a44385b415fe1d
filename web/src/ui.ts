// Small DOM helpers shared by the shell and the layouts.
import { text, type TextKey } from "./i18n/catalogue";

export function element<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`Missing #${id}`);
  return found as T;
}

export function setHidden(target: Element, hidden: boolean): void {
  target.classList.toggle("is-hidden", hidden);
}

export function make<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  children: (Node | string)[] = [],
): HTMLElementTagNameMap[K] {
  const created = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "class") created.className = value;
    else created.setAttribute(name, value);
  }
  created.append(...children);
  return created;
}

// On the next frame, unless hidden or gone meanwhile: `focus` (by default without scrolling).
export function focusSoon(target: HTMLElement, focus = (t: HTMLElement) => t.focus({ preventScroll: true })): void {
  requestAnimationFrame(() => {
    if (!target.classList.contains("is-hidden") && target.isConnected) focus(target);
  });
}

export function openDialog(dialog: HTMLDialogElement): void {
  if (!dialog.open) dialog.showModal();
}

// Sets a catalogue text and remembers its key, so a language switch renders it again.
export function setI18n(target: HTMLElement, key: TextKey): void {
  target.dataset.i18n = key;
  target.textContent = text(key);
}
