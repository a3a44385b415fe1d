// The update card's pure rules: which release notes a language shows, and how often the page
// looks for a new version on its own.

// U+3400 … U+9FFF: CJK ideographs, which mark a plain-text body as Chinese.
const CJK = /[\u3400-\u9fff]/;

export function notesFor(language: string, body: string | null | undefined): string | null {
  const trimmed = (body ?? "").trim();
  if (!trimmed) return null;
  let parsed: unknown;
  let isJson = false;
  try {
    parsed = JSON.parse(trimmed);
    isJson = true;
  } catch {
    isJson = false;
  }
  if (isJson) {
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return null;
    const members = parsed as Record<string, unknown>;
    const own = (key: string) => (Object.prototype.hasOwnProperty.call(members, key) ? members[key] : undefined);
    let value = own(language);
    if (value === undefined && language === "zh-CN") value = own("zh");
    if (value === undefined) value = own("en");
    if (typeof value !== "string") return null;
    const text = value.trim();
    return text ? text : null;
  }
  const chinese = CJK.test(trimmed);
  if (language === "en") return chinese ? null : trimmed;
  if (language === "zh-CN") return chinese ? trimmed : null;
  return null;
}

export const UPDATE_CHECK_INTERVAL_MS = 600_000;

export interface ThrottleStore {
  read(): string | null;
  write(value: string): void;
}

// The time of the last check attempt, kept across page loads. An automatic check within the
// interval after it is refused; a clock that went back lets the check pass; a user's request
// always passes.
export class UpdateThrottle {
  private last: number | null = null;

  constructor(private readonly now: () => number, private readonly store: ThrottleStore) {
    const stored = Number(store.read() ?? "");
    if (Number.isFinite(stored) && stored > 0 && stored <= now()) this.last = stored;
  }

  admit(userRequested: boolean): boolean {
    const now = this.now();
    if (!userRequested && this.last !== null) {
      const since = now - this.last;
      if (since >= 0 && since < UPDATE_CHECK_INTERVAL_MS) return false;
    }
    this.last = now;
    try {
      this.store.write(String(now));
    } catch {
      // The check runs all the same.
    }
    return true;
  }
}
