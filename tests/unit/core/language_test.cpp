/*
 * Checks how the interface language is chosen, as an index from 0 to 9. A stored code must match
 * exactly, whereas a system tag is matched more loosely and falls back to English. The system tag
 * comes from the locale variables through a lookup function, which lets most cases use a map in
 * place of the real environment. The last test joins the steps: a valid stored choice first, then
 * the system's language.
 */
#include "core/language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "unit/core/scoped_env.h"

namespace quellora {
namespace {

TEST(Language, CodesParseExactly) {
  // Index 10 means that the code names no language, so callers can tell it from English at 0. The
  // last row is three bytes long and would wrongly match "en" if the comparison stopped at the
  // NUL.
  struct Case {
    std::string code;
    UiLanguage index;
  } cases[] = {
      {"en", 0},     {"zh-CN", 1},
      {"hi", 2},     {"es", 3},
      {"ar", 4},     {"fr", 5},
      {"bn", 6},     {"pt", 7},
      {"id", 8},     {"ur", 9},
      {"zh-cn", 10}, {"ZH-CN", 10},
      {"EN", 10},    {"", 10},
      {"eng", 10},   {"en-US", 10},
      {"pt-BR", 10}, {" en", 10},
      {"en ", 10},   {"zh", 10},
      {"de", 10},    {std::string("en\0", 3), 10},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_language_index(c.code), c.index) << c.code;
}

TEST(Language, PreferredTagsMapToTheTenLanguages) {
  // Here an unknown tag gives 0, not 10. Chinese is the narrow case: only "zh", "zh-CN" and tags
  // with the Hans script give 1. So "zh_Hans_SG" is 1, but "zh-SG" and the Hant forms are 0.
  struct Case {
    const char* tag;
    UiLanguage index;
  } cases[] = {
      {"en-US", 0},      {"en", 0},      {"zh", 1},         {"ZH", 1},         {"zh-CN", 1},
      {"zh_CN", 1},      {"zh-Hans", 1}, {"zh-Hans-CN", 1}, {"zh_Hans_SG", 1}, {"zh-Hant", 0},
      {"zh-Hant-TW", 0}, {"zh-TW", 0},   {"zh-HK", 0},      {"zh-SG", 0},      {"zh-cn-x", 0},
      {"zh-", 0},        {"hi-IN", 2},   {"es-419", 3},     {"es", 3},         {"ar-EG", 4},
      {"fr_CA", 5},      {"bn", 6},      {"pt-BR", 7},      {"pt_PT", 7},      {"id-ID", 8},
      {"in", 0},         {"ur-PK", 9},   {"de-DE", 0},      {"fil", 0},        {"", 0},
      {"-", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_language_from_tag(c.tag), c.index) << c.tag;
}

TEST(Language, PreferredTagFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  // LC_ALL goes before LC_MESSAGES and that before LANG, with empty values passed over. LANGUAGE
  // is a colon-separated list of which only the first non-empty entry counts: "de_DE:fr_FR" gives
  // German's 0 and does not move on to French. A C locale also ends the search, so LC_ALL=C.UTF-8
  // hides a French LANG.
  struct Case {
    const char* name;
    Env env;
    const char* tag;
    UiLanguage index;
    const char* web;  // what the web view is told
  } cases[] = {
      {"nothing set", {}, "", 0, "en"},
      {"LANG with codeset", {{"LANG", "zh_CN.UTF-8"}}, "zh_CN", 1, "zh-CN"},
      {"LANG plain", {{"LANG", "pt_BR"}}, "pt_BR", 7, "pt-BR"},
      {"C locale", {{"LANG", "C"}}, "en", 0, "en"},
      {"C with codeset", {{"LC_ALL", "C.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "en", 0, "en"},
      {"POSIX", {{"LC_ALL", "POSIX"}}, "en", 0, "en"},
      {"modifier", {{"LANG", "ur_PK.UTF-8@latin"}}, "ur_PK", 9, "ur-PK"},
      {"modifier only", {{"LANG", "sr@latin"}}, "sr", 0, "sr"},
      {"LANGUAGE first entry only",
       {{"LANGUAGE", "zh_HK:fr"}, {"LANG", "hi_IN"}},
       "zh_HK",
       0,
       "zh-HK"},
      {"LANGUAGE skips empty entries", {{"LANGUAGE", "::es_MX:fr"}}, "es_MX", 3, "es-MX"},
      {"LANGUAGE empty", {{"LANGUAGE", ""}, {"LC_MESSAGES", "ar_EG.UTF-8"}}, "ar_EG", 4, "ar-EG"},
      {"LC_ALL before LC_MESSAGES",
       {{"LC_ALL", "bn_BD"}, {"LC_MESSAGES", "fr_FR"}},
       "bn_BD",
       6,
       "bn-BD"},
      {"LC_MESSAGES before LANG",
       {{"LC_MESSAGES", "id_ID"}, {"LANG", "fr_FR"}},
       "id_ID",
       8,
       "id-ID"},
      {"empty LC_ALL falls through", {{"LC_ALL", ""}, {"LANG", "es_ES"}}, "es_ES", 3, "es-ES"},
      {"not UTF-8", {{"LANG", "fr\xFF"}}, "", 0, "en"},
      {"first is German", {{"LANGUAGE", "de_DE:fr_FR"}}, "de_DE", 0, "de-DE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers nullptr for a missing name, as getenv does, which keeps unset apart from empty. The
    // pointers lead into c.env, which outlives the calls.
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string tag = preferred_language_tag(lookup);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(ui_language_from_tag(tag), c.index);
    // The web view gets one entry with "-" in place of "_", and "en" where the tag is empty.
    EXPECT_EQ(web_preferred_languages(lookup), std::vector<std::string>{c.web});
  }
}

TEST(Language, StoredChoiceWinsOverTheSystem) {
  testing::ScopedEnv env;
  // These three would be preferred to LANG if the surrounding environment had them set.
  env.unset("LANGUAGE");
  env.unset("LC_ALL");
  env.unset("LC_MESSAGES");
  env.set("LANG", "hi_IN.UTF-8");
  EXPECT_EQ(system_ui_language(), 2u);
  EXPECT_EQ(effective_ui_language(std::string("fr")), 5u);
  EXPECT_EQ(effective_ui_language(std::nullopt), 2u);
  // "FR" is not an exact code, so the stored choice is ignored and the system's Hindi is used, not
  // English.
  EXPECT_EQ(effective_ui_language(std::string("FR")), 2u);
  env.set("LANGUAGE", "zh_TW:fr");
  // The first entry, zh_TW, maps to 0; the French entry behind it is not tried.
  EXPECT_EQ(effective_ui_language(std::nullopt), 0u);
}

}  // namespace
}  // namespace quellora
