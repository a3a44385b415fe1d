// Keyboard focus stays where the user can see it. Tab and Shift+Tab go round inside the page,
// or inside the open modal dialog: past its last control WebKitGTK hands focus to the window,
// a stop where nothing on the page shows it. And a focused control that is hidden or removed
// hands focus to the nearest control still shown, instead of losing it to the document.

const FOCUSABLE = "button, [href], input, select, textarea, summary, [tabindex]";
const WATCHED = ["class", "hidden", "inert", "open"];

function shown(node: Element): boolean {
  return node.isConnected && node.getClientRects().length > 0 && getComputedStyle(node).visibility !== "hidden";
}

function tabbable(node: HTMLElement): boolean {
  return node.tabIndex >= 0 && !(node as HTMLButtonElement).disabled && node.closest("[inert]") === null && shown(node);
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

function remember(event: FocusEvent): void {
  const target = event.target;
  if (!(target instanceof HTMLElement) || target === document.body) return;
  const ancestors: Element[] = [];
  for (let node = target.parentElement; node; node = node.parentElement) ancestors.push(node);
  held = { control: target, ancestors };
}

// The shown control nearest to one that went: within its closest shown ancestor that holds one,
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
  const gone = held;
  if (!gone) return;
  const active = document.activeElement;
  if (!nothingFocused() && active !== gone.control) return;
  if (shown(gone.control)) {
    // Focus left it on purpose (a click beside the controls): nothing to give back later.
    if (active !== gone.control) held = null;
    return;
  }
  held = null;
  nearest(gone)?.focus({ preventScroll: true });
}

// Once a frame at most, after the page's own rendering and focus moves of that frame.
function requestCheck(): void {
  if (checkRequested || !held) return;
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
