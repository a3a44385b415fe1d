// The toast and the saved-state label: short messages that re-render on a language switch.
// One of each per page, mounted by the shell; until then messages are dropped.
import { errorText, text, type TextKey, type TextValues, type ToastMessage } from "./i18n/catalogue";
import { desktopErrorCode, type DesktopErrorCode } from "./commands";
import { setHidden } from "./ui";

export type { ToastMessage };

export const TOAST_MS = 4200;

export class Toast {
  private message: ToastMessage | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(private readonly target: HTMLElement) {}

  show(message: ToastMessage): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.message = message.kind === "translation" ? { ...message, values: message.values ? { ...message.values } : undefined } : { ...message };
    this.render();
    setHidden(this.target, false);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.message = null;
      setHidden(this.target, true);
      this.target.textContent = "";
    }, TOAST_MS);
  }

  render(): void {
    const message = this.message;
    if (!message) return;
    this.target.dataset.kind = message.kind;
    this.target.textContent = message.kind === "translation" ? text(message.key, message.values) : errorText(message.code);
  }

  current(): ToastMessage | null {
    return this.message;
  }
}

export class SavedState {
  private key: TextKey | null = null;
  private generation = 0;
  constructor(private readonly target: HTMLElement) {}

  set(key: TextKey | null, duration?: number): void {
    this.key = key;
    const generation = ++this.generation;
    this.retranslate();
    if (duration !== undefined) {
      setTimeout(() => {
        if (generation === this.generation) this.set(null);
      }, duration);
    }
  }

  retranslate(): void {
    this.target.textContent = this.key ? text(this.key) : "";
  }
}

let toast: Toast | null = null;
let savedState: SavedState | null = null;

export function mountMessages(toastTarget: HTMLElement, savedTarget: HTMLElement): void {
  toast = new Toast(toastTarget);
  savedState = new SavedState(savedTarget);
}

export function showMessage(message: ToastMessage): void {
  toast?.show(message);
}

export function showToastText(key: TextKey, values?: TextValues): void {
  showMessage({ kind: "translation", key, values });
}

export function toastError(code: DesktopErrorCode): void {
  showMessage({ kind: "desktop-error", code });
}

export function toastFailure(error: unknown, fallback: DesktopErrorCode): void {
  toastError(desktopErrorCode(error, fallback));
}

export function setSaved(key: TextKey | null, duration?: number): void {
  savedState?.set(key, duration);
}

// After a language switch: a visible toast and the label in the new language.
export function retranslateMessages(): void {
  toast?.render();
  savedState?.retranslate();
}
