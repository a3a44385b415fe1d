/*
 * Turns a stored code or the environment's locale settings into an index in the language table. A
 * stored code must match exactly; failing that, the environment variables are read in order of
 * precedence, reduced to one tag, and the tag is mapped to an index. English is the last resort,
 * also for an empty tag.
 */
#include "core/language.h"

#include <array>
#include <cstdlib>

#include "core/unicode_text.h"

namespace quellora {

UiLanguage ui_language_index(std::string_view code) {
  for (UiLanguage i = 0; i < kUiLanguageCount; ++i) {
    if (kUiLanguageCodes[i] == code) return i;
  }
  return kUiLanguageCount;
}

UiLanguage ui_language_from_tag(std::string_view tag) {
  std::string t(tag);
  for (char& c : t) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Case and underscores are already folded here, so zh_Hans_CN is compared as zh-hans-cn and
  // gives 1.
  if (t == "zh" || t == "zh-cn" || t == "zh-hans" || t.starts_with("zh-hans-")) return 1;
  // Traditional and regional Chinese have no table of their own; English reads better for
  // them than simplified characters.
  if (t.size() >= 3 && t.starts_with("zh-")) return kUiLanguageEnglish;
  std::string_view primary = std::string_view(t).substr(0, t.find('-'));
  static constexpr std::array<std::string_view, 8> kTwoLetter = {"hi", "es", "ar", "fr",
                                                                 "bn", "pt", "id", "ur"};
  for (std::size_t i = 0; i < kTwoLetter.size(); ++i) {
    // The result is the position plus 2, so "pt" at 5 gives 7; the order must stay in step with
    // the language table.
    if (primary == kTwoLetter[i]) return i + 2;
  }
  return kUiLanguageEnglish;
}

namespace {

// "zh_CN.UTF-8@pinyin" -> "zh_CN"; the POSIX default locale reads as English.
std::string strip_locale(std::string_view value) {
  std::string_view name = value.substr(0, value.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return "en";
  return std::string(name);
}

}  // namespace

std::string preferred_language_tag(const EnvLookup& getenv) {
  std::string first;
  if (const char* list = getenv("LANGUAGE"); list != nullptr) {
    std::string_view rest(list);
    // Empty entries are passed over: ":de_DE.UTF-8:en" yields nothing, then "de_DE", and the loop
    // stops there.
    while (first.empty() && !rest.empty()) {
      std::size_t colon = rest.find(':');
      first = strip_locale(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!first.empty()) break;
    if (const char* value = getenv(name); value != nullptr) first = strip_locale(value);
  }
  // Checked after the choice is made, so a bad value gives an empty tag and no later variable is
  // tried.
  if (!is_valid_utf8(first)) return {};
  return first;
}

std::vector<std::string> web_preferred_languages(const EnvLookup& getenv) {
  std::string tag = preferred_language_tag(getenv);
  if (tag.empty()) return {"en"};
  for (char& c : tag)
    if (c == '_') c = '-';
  return {tag};
}

UiLanguage system_ui_language() {
  return ui_language_from_tag(
      preferred_language_tag([](const char* name) { return std::getenv(name); }));
}

UiLanguage effective_ui_language(const std::optional<std::string>& stored) {
  if (stored) {
    UiLanguage index = ui_language_index(*stored);
    // An unknown stored code comes back as kUiLanguageCount and falls through to the system's
    // language.
    if (index < kUiLanguageCount) return index;
  }
  return system_ui_language();
}

}  // namespace quellora
