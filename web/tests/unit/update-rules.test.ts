import { describe, expect, it } from "vitest";
import { notesFor, UPDATE_CHECK_INTERVAL_MS, UpdateThrottle } from "../../src/update-rules";

describe("notesFor", () => {
  const json = (value: unknown) => JSON.stringify(value);
  const cases: [string, string, string | null | undefined, string | null][] = [
    ["no body", "en", null, null],
    ["a missing body", "zh-CN", undefined, null],
    ["a blank body", "en", "  \n ", null],
    ["JSON: the language's own member", "fr", json({ en: "Fixes", fr: "Corrections" }), "Corrections"],
    ["JSON: English for a language without a member", "ar", json({ en: "Fixes", fr: "Corrections" }), "Fixes"],
    ["JSON with only en shows it in every language", "hi", json({ en: " Fixes " }), "Fixes"],
    ["JSON: zh-CN takes its own member first", "zh-CN", json({ "zh-CN": "简体", zh: "中文", en: "Fixes" }), "简体"],
    ["JSON: zh-CN falls back to zh", "zh-CN", json({ zh: "中文", en: "Fixes" }), "中文"],
    ["JSON: zh is only for zh-CN", "ur", json({ zh: "中文" }), null],
    ["JSON: an empty member gives none, without falling back", "fr", json({ fr: " ", en: "Fixes" }), null],
    ["JSON: a member that is not text gives none", "en", json({ en: ["Fixes"] }), null],
    ["JSON that is not an object gives none", "en", json(["Fixes"]), null],
    ["JSON text without the member or en gives none", "es", json({ fr: "Corrections" }), null],
    ["plain English text for en", "en", " Faster start-up ", "Faster start-up"],
    ["plain English text not for zh-CN", "zh-CN", "Faster start-up", null],
    ["plain Chinese text for zh-CN", "zh-CN", "启动更快", "启动更快"],
    ["plain Chinese text not for en", "en", "Faster 启动", null],
    ["plain text never for other languages", "es", "Faster start-up", null],
    ["CJK extension A counts as Chinese", "zh-CN", "\u3400 notes", "\u3400 notes"],
    ["a character past U+9FFF does not", "en", "notes \uac00", "notes \uac00"],
  ];
  it.each(cases)("%s", (_name, language, body, expected) => {
    expect(notesFor(language, body)).toBe(expected);
  });
});

describe("UpdateThrottle", () => {
  function fixture(stored: string | null, start = 1_000_000_000_000) {
    let now = start;
    const writes: string[] = [];
    const store = { read: () => stored, write: (value: string) => void writes.push(value) };
    return {
      throttle: new UpdateThrottle(() => now, store),
      advance: (ms: number) => void (now += ms),
      now: () => now,
      writes,
    };
  }

  it("refuses a second automatic check five minutes later, and lets a user check through", () => {
    const f = fixture(null);
    expect(f.throttle.admit(false)).toBe(true);
    f.advance(5 * 60_000);
    expect(f.throttle.admit(false)).toBe(false);
    expect(f.throttle.admit(true)).toBe(true);
    expect(f.writes).toEqual([String(f.now() - 5 * 60_000), String(f.now())]);
  });

  it("passes an automatic check once the interval has passed since the last attempt", () => {
    const f = fixture(null);
    expect(f.throttle.admit(false)).toBe(true);
    f.advance(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(f.throttle.admit(false)).toBe(false);
    f.advance(1);
    expect(f.throttle.admit(false)).toBe(true);
  });

  it("lets a check pass when the clock went back", () => {
    const f = fixture(null);
    expect(f.throttle.admit(false)).toBe(true);
    f.advance(-1);
    expect(f.throttle.admit(false)).toBe(true);
  });

  it("keeps a stored attempt across page loads", () => {
    const start = 1_000_000_000_000;
    const f = fixture(String(start - 60_000), start);
    expect(f.throttle.admit(false)).toBe(false);
  });

  const ignored: [string, string][] = [
    ["a time in the future", String(1_000_000_000_000 + 1)],
    ["zero", "0"],
    ["a negative time", "-5"],
    ["not a number", "soon"],
    ["infinity", "Infinity"],
    ["empty", ""],
  ];
  it.each(ignored)("ignores %s at load", (_name, stored) => {
    const f = fixture(stored, 1_000_000_000_000);
    expect(f.throttle.admit(false)).toBe(true);
  });

  it("checks all the same when storing the time fails", () => {
    let now = 5_000;
    const throttle = new UpdateThrottle(() => now, {
      read: () => null,
      write: () => {
        throw new Error("quota");
      },
    });
    expect(throttle.admit(false)).toBe(true);
    now += 1;
    expect(throttle.admit(false)).toBe(false);
  });
});
