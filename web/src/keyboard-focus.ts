// Keyboard focus stays where the user can see it. Tab and Shift+Tab go round inside the page,
// or inside the open modal dialog: past its last control WebKitGTK hands focus to the window,
// a stop where nothing on the page shows it. A focused control that is hidden, removed or
// disabled hands focus to the nearest control still usable, instead of losing it to the
// document: WebKitGTK drops the focus of a button that turns disabled, so "Connect new client",
// disabled while its pairing runs, would leave no focus and no ring behind. A control focus is
// handed to is scrolled into view by the least movement, and a code the user must type is
// scrolled into view when it appears, together with the focused control. Every other focus move
// of the page keeps its place without scrolling.

import { focusSoon } from "./ui";

const FOCUSABLE = "button, [href], input, select, textarea, summary, [tabindex]";
const WATCHED = ["class", "disabled", "hidden", "inert", "open"];

function shown(node: Element): boolean {
  return node.isConnected && node.getClientRects().length > 0 && getComputedStyle(node).visibility !== "hidden";
}

// Focus can rest on it: shown, neither disabled nor inert.
export function canTakeFocus(node: HTMLElement): boolean {
  return !(node as HTMLButtonElement).disabled && node.closest("[inert]") === null && shown(node);
}

function tabbable(node: HTMLElement): boolean {
  return node.tabIndex >= 0 && canTakeFocus(node);
}

function controlsIn(scope: ParentNode): HTMLElement[] {
  return [...scope.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(tabbable);
}

// The open modal dialog on top, else the page.
function currentScope(): Element {
  const modals = document.querySelectorAll("dialog:modal");
  return modals[modals.length - 1] ?? document.body;
}

function nothingFocused(): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}

// WebKitGTK names Shift+Tab's key (the keysym ISO_Left_Tab) "Unidentified"; its code is still
// Tab's, 9.
function isTab(event: KeyboardEvent): boolean {
  return event.key === "Tab" || (event.key === "Unidentified" && event.keyCode === 9);
}

function wrapTab(event: KeyboardEvent): void {
  if (!isTab(event) || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const controls = controlsIn(currentScope());
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (document.activeElement !== (event.shiftKey ? first : last) && !nothingFocused()) return;
  // The browser's own step, taken from a stand-in just beyond the far end, lands on the other
  // end; a step of its own shows focus as keyboard focus, where one made by script may not.
  const standIn = document.createElement("span");
  standIn.className = "focus-wrap";
  standIn.tabIndex = -1;
  if (event.shiftKey) last.after(standIn);
  else first.before(standIn);
  standIn.focus({ preventScroll: true });
  setTimeout(() => standIn.remove());
}

// The control that had focus last, and where it sat, so that a removed one can still be placed.
let held: { control: HTMLElement; ancestors: Element[] } | null = null;
let checkRequested = false;
// The control focus was last handed to, while it still has it from that hand-on; and the one it
// came from when that one only turned disabled. Once usable again, while focus still rests where
// it was handed, it takes focus back: a button disabled while its own action runs (a save, say)
// keeps the user's place.
let handedTo: HTMLElement | null = null;
let handedFrom: HTMLElement | null = null;

function remember(event: FocusEvent): void {
  const target = event.target;
  if (!(target instanceof HTMLElement) || target === document.body) return;
  if (target !== handedTo) handedTo = handedFrom = null;
  const ancestors: Element[] = [];
  for (let node = target.parentElement; node; node = node.parentElement) ancestors.push(node);
  held = { control: target, ancestors };
}

// The usable control nearest to one that went: within its closest shown ancestor that holds one,
// the control before it (the one that led there), else the first after it.
function nearest(gone: NonNullable<typeof held>): HTMLElement | null {
  const scope = currentScope();
  for (const ancestor of gone.ancestors) {
    if (!shown(ancestor) || !scope.contains(ancestor)) continue;
    const controls = controlsIn(ancestor);
    if (controls.length === 0) continue;
    if (!gone.control.isConnected) return controls[0];
    const before = controls.filter((control) => control.compareDocumentPosition(gone.control) & Node.DOCUMENT_POSITION_FOLLOWING);
    return before[before.length - 1] ?? controls[0];
  }
  return null;
}

function checkFocus(): void {
  checkRequested = false;
  if (handedFrom && document.activeElement === handedTo && canTakeFocus(handedFrom)) {
    const back = handedFrom;
    handedTo = handedFrom = null;
    focusInView(back);
    return;
  }
  const gone = held;
  if (!gone) return;
  const active = document.activeElement;
  if (!nothingFocused() && active !== gone.control) return;
  if (canTakeFocus(gone.control)) {
    // Focus left it on purpose (a click beside the controls): nothing to give back later.
    if (active !== gone.control) held = null;
    return;
  }
  held = null;
  const next = nearest(gone);
  if (!next) return;
  handedTo = next;
  handedFrom = (gone.control as HTMLButtonElement).disabled && shown(gone.control) ? gone.control : null;
  next.focus({ preventScroll: true });
  // Handed on without the user's step, it may sit outside the view: the least scrolling shows it.
  showTogether(next, null);
}

// Once a frame at most, after the page's own rendering and focus moves of that frame.
function requestCheck(): void {
  if (checkRequested || (!held && !handedFrom)) return;
  checkRequested = true;
  requestAnimationFrame(checkFocus);
}

export function keepKeyboardFocus(): void {
  document.addEventListener("keydown", wrapTab);
  document.addEventListener("focusin", remember);
  document.addEventListener("focusout", (event) => {
    if (event.relatedTarget === null) requestCheck();
  });
  new MutationObserver(requestCheck).observe(document.body, {
    subtree: true, childList: true, attributes: true, attributeFilter: WATCHED,
  });
}

// ---------------------------------------------------------------- bringing into view

// Room kept around a box: its focus ring (3 px, 2 px off the control) and a little air.
const ROOM = 8;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function boxOf(node: Element, room: number): Box {
  const r = node.getBoundingClientRect();
  return { left: r.left - room, top: r.top - room, right: r.right + room, bottom: r.bottom + room };
}

function union(a: Box, b: Box): Box {
  return { left: Math.min(a.left, b.left), top: Math.min(a.top, b.top), right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom) };
}

function fits(box: Box, area: Box): boolean {
  return box.right - box.left <= area.right - area.left && box.bottom - box.top <= area.bottom - area.top;
}

// The least movement along one axis that brings start..end inside the view; when it cannot fit,
// its start.
function shift(start: number, end: number, viewStart: number, viewEnd: number): number {
  if (start < viewStart) return start - viewStart;
  if (end > viewEnd) return Math.min(end - viewEnd, start - viewStart);
  return 0;
}

// The scrolling boxes around a node, nearest first; null stands for the page's own scrolling.
function scrollersOf(node: Element): (Element | null)[] {
  const found: (Element | null)[] = [];
  for (let box = node.parentElement; box && box !== document.body && box !== document.documentElement; box = box.parentElement) {
    const style = getComputedStyle(box);
    if (/auto|scroll|overlay/.test(`${style.overflowX} ${style.overflowY}`)) found.push(box);
  }
  found.push(null);
  return found;
}

function visibleArea(scroller: Element | null): Box {
  if (!scroller) return { left: 0, top: 0, right: document.documentElement.clientWidth, bottom: document.documentElement.clientHeight };
  const r = scroller.getBoundingClientRect();
  const left = r.left + scroller.clientLeft;
  const top = r.top + scroller.clientTop;
  return { left, top, right: left + scroller.clientWidth, bottom: top + scroller.clientHeight };
}

// Scrolls each box around `main` by the least movement that shows `main` and `also` together,
// or `main` alone when both do not fit. `also` counts only where scrolling moves it too.
function showTogether(main: HTMLElement, also: HTMLElement | null): void {
  if (!shown(main)) return;
  const together = also && shown(also) && also.closest("dialog") === main.closest("dialog") ? also : null;
  for (const scroller of scrollersOf(main)) {
    const area = visibleArea(scroller);
    const choices = [boxOf(main, ROOM), boxOf(main, 0)];
    if (together && (!scroller || scroller.contains(together)))
      choices.unshift(union(boxOf(main, ROOM), boxOf(together, ROOM)), union(boxOf(main, 0), boxOf(together, 0)));
    const box = choices.find((choice) => fits(choice, area)) ?? choices[choices.length - 1];
    const dx = shift(box.left, box.right, area.left, area.right);
    const dy = shift(box.top, box.bottom, area.top, area.bottom);
    if (dx === 0 && dy === 0) continue;
    if (scroller) scroller.scrollBy(dx, dy);
    else window.scrollBy(dx, dy);
  }
}

// Focus is not where the user put it: on nothing, inside `area`, or where a hand-on left it.
export function focusAdrift(area: Element): boolean {
  const active = document.activeElement;
  return nothingFocused() || area.contains(active) || (active !== null && active === handedTo);
}

function focusedControl(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && !nothingFocused() ? active : null;
}

// A code the user must type has just appeared: on the next frame, after any hand-on of focus
// due then, the least scrolling shows the code and the focused control together.
export function revealWithFocus(code: HTMLElement): void {
  requestAnimationFrame(() => {
    if (checkRequested) checkFocus();
    showTogether(code, focusedControl());
  });
}

// Focuses the control and scrolls by the least movement that shows it.
export function focusInView(control: HTMLElement): void {
  control.focus({ preventScroll: true });
  if (document.activeElement === control) showTogether(control, null);
}

// As focusSoon, but brought into view: for a focus the page moves where the user's last step
// did not look.
export function focusSoonInView(control: HTMLElement): void {
  focusSoon(control, focusInView);
}
