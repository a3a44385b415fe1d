import { describe, expect, it } from "vitest";
import { directionOf, LANGUAGES, pickStartLanguage } from "../../src/i18n/languages";

describe("pickStartLanguage", () => {
  const cases: [string, string[], string | null, string][] = [
    ["a supported saved language wins", ["es-MX"], "fr", "fr"],
    ["an unsupported saved value is ignored", ["es-MX"], "de", "es"],
    ["zh-TW is skipped for the next tag", ["zh-TW", "es-MX"], null, "es"],
    ["underscored Hans tag", ["zh_Hans_CN"], null, "zh-CN"],
    ["plain zh", ["zh"], null, "zh-CN"],
    ["zh-hans", ["ZH-Hans"], null, "zh-CN"],
    ["region dropped", ["pt-BR"], null, "pt"],
    ["en-GB", ["en-GB"], null, "en"],
    ["empty and unknown tags are skipped", ["  ", "de-DE", "ur-PK"], null, "ur"],
    ["nothing usable gives English", ["de", "ja"], null, "en"],
    ["saved is case-sensitive", [], "zh-cn", "en"],
  ];
  it.each(cases)("%s", (_name, preferred, saved, expected) => {
    expect(pickStartLanguage(preferred, saved)).toBe(expected);
  });

  it("writes right to left for Arabic and Urdu only", () => {
    const rtl = LANGUAGES.filter((language) => directionOf(language.code) === "rtl").map((language) => language.code);
    expect(rtl).toEqual(["ar", "ur"]);
    expect(LANGUAGES.map((language) => language.code)).toEqual(["en", "zh-CN", "hi", "es", "ar", "fr", "bn", "pt", "id", "ur"]);
  });
});
