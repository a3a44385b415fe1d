// The ten interface languages, in the host's order, and the choice of the start language.
export const LANGUAGES = [
  { code: "en", label: "English", dir: "ltr" },
  { code: "zh-CN", label: "简体中文", dir: "ltr" },
  { code: "hi", label: "हिन्दी", dir: "ltr" },
  { code: "es", label: "Español", dir: "ltr" },
  { code: "ar", label: "العربية", dir: "rtl" },
  { code: "fr", label: "Français", dir: "ltr" },
  { code: "bn", label: "বাংলা", dir: "ltr" },
  { code: "pt", label: "Português", dir: "ltr" },
  { code: "id", label: "Bahasa Indonesia", dir: "ltr" },
  { code: "ur", label: "اردو", dir: "rtl" },
] as const;

export type Language = (typeof LANGUAGES)[number]["code"];

export function isSupportedLanguage(code: unknown): code is Language {
  return typeof code === "string" && LANGUAGES.some((language) => language.code === code);
}

export function directionOf(code: Language): "ltr" | "rtl" {
  return code === "ar" || code === "ur" ? "rtl" : "ltr";
}

export function labelOf(code: Language): string {
  return LANGUAGES.find((language) => language.code === code)?.label ?? code;
}

function fromTag(raw: string): Language | null {
  const tag = raw.trim().replace(/_/g, "-").toLowerCase();
  if (!tag) return null;
  if (tag === "zh" || tag === "zh-cn" || tag === "zh-hans" || tag.startsWith("zh-hans-")) return "zh-CN";
  if (tag.startsWith("zh-")) return null;
  const base = tag.split("-")[0];
  return isSupportedLanguage(base) ? base : null;
}

export function pickStartLanguage(preferred: readonly string[], saved: string | null | undefined): Language {
  if (isSupportedLanguage(saved)) return saved;
  for (const tag of preferred) {
    const code = fromTag(tag);
    if (code) return code;
  }
  return "en";
}
