import { beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { KNOWN_ERROR_CODES } from "../../src/commands";
import {
  DIAGNOSTIC_TEXT_KEYS, ERROR_TEXT_KEYS, TABLES, loadLanguage, TEXT_KEYS, diagnosticText, isTextKey, setCurrentLanguage, textIn,
} from "../../src/i18n/catalogue";
import { LANGUAGES } from "../../src/i18n/languages";
import { INSTANCE_TEXTS } from "../../src/i18n/instance-texts";

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

beforeAll(async () => {
  await Promise.all(LANGUAGES.map((language) => loadLanguage(language.code)));
});

describe("catalogue", () => {
  it("has the 338 keys in every one of the ten tables, none empty", () => {
    expect(TEXT_KEYS).toHaveLength(338);
    for (const { code } of LANGUAGES) {
      const table = TABLES[code] as Record<string, string>;
      expect(Object.keys(table).sort(), code).toEqual([...TEXT_KEYS].sort());
      const empty = TEXT_KEYS.filter((key) => typeof table[key] !== "string" || table[key].trim() === "");
      expect(empty, code).toEqual([]);
    }
  });

  it("keeps English's placeholders in every language", () => {
    const mismatches: string[] = [];
    for (const { code } of LANGUAGES)
      for (const key of TEXT_KEYS)
        if (placeholders(TABLES[code]![key]!).join() !== placeholders(TABLES.en![key]!).join()) mismatches.push(`${code}.${key}`);
    expect(mismatches).toEqual([]);
  });

  it("translates the other nine languages rather than copying English", () => {
    for (const { code } of LANGUAGES.filter((l) => l.code !== "en")) {
      const same = TEXT_KEYS.filter((key) => TABLES[code]![key] === TABLES.en![key] && /[a-z]{4}/.test(TABLES.en![key]!));
      expect(same.length, `${code}: ${same.join(", ")}`).toBeLessThan(12);
    }
  });

  it("has a text for every error code and every diagnostic event", () => {
    for (const code of KNOWN_ERROR_CODES) expect(isTextKey(ERROR_TEXT_KEYS[code]), code).toBe(true);
    for (const key of Object.values(DIAGNOSTIC_TEXT_KEYS)) expect(isTextKey(key), key).toBe(true);
    expect(Object.keys(INSTANCE_TEXTS["zh-CN"]).sort()).toEqual(Object.keys(INSTANCE_TEXTS.en).sort());
  });

  it("uses only catalogue keys in the template", () => {
    const template = readFileSync(resolve(__dirname, "../../src/template.ts"), "utf8");
    const keys = [...template.matchAll(/data-i18n(?:-aria-label)?="([^"]+)"/g)].map((m) => m[1]);
    expect(keys.length).toBeGreaterThan(50);
    expect(keys.filter((key) => !isTextKey(key))).toEqual([]);
  });

  it("fills placeholders with the language's number format and leaves missing ones", () => {
    expect(textIn("ar", "browserCount", { count: 3 })).toContain(new Intl.NumberFormat("ar").format(3));
    expect(textIn("ar", "browserCount", { count: 1234 })).toContain(new Intl.NumberFormat("ar").format(1234));
    expect(textIn("en", "browserCount", { count: 1234 })).toBe("1,234 authorized");
    expect(textIn("en", "pairingExpiresIn")).toBe("Code expires in {time}");
    expect(textIn("en", "pairingExpiresIn", {})).toBe("Code expires in {time}");
    expect(textIn("fr", "clientVersion", { version: "1.2" })).toContain("1.2");
  });

  it("maps log messages to texts without passing raw text through", () => {
    setCurrentLanguage("en");
    expect(diagnosticText("quellora:relay_connected")).toBe("The local Relay connected.");
    expect(diagnosticText("quellora:relay_exited at /home/ada")).toBe(textIn("en", "relayExitedError"));
    expect(diagnosticText("quellora:whatever")).toBe(textIn("en", "desktopUnknownError"));
    expect(diagnosticText("/home/ada/secret.key")).toBe(textIn("en", "diagnosticEventHidden"));
  });
});
