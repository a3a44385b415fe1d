// Local storage that never throws: a refused or broken store just means nothing is kept.
export const LOCALE_KEY = "quellora.locale";
export const UPDATE_CHECK_KEY = "quellora.updater.last-check-at.v1";

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or disabled store is not worth a message.
  }
}
