// Choosing the interface language: the exact parser of a stored or received code, and the
// fallback to the user's preferred languages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ui_language.h"

namespace quellora {

// The index of one of the ten codes, compared byte for byte; kUiLanguageCount (10) otherwise.
UiLanguage ui_language_index(std::string_view code);

// The language for a preferred-language tag ("pt-BR", "zh_Hans_CN", "en"); always 0 to 9.
// Simplified Chinese maps to zh-CN, other Chinese variants and unknown tags to English.
UiLanguage ui_language_from_tag(std::string_view tag);

// Reads one environment variable; null when unset.
using EnvLookup = std::function<const char*(const char*)>;

// The user's first preferred language as a tag: the first entry of LANGUAGE (a colon list),
// else LC_ALL, LC_MESSAGES, LANG, with ".codeset" and "@modifier" removed. "C" and "POSIX"
// read as "en". Empty when nothing usable is set or the value is not UTF-8.
std::string preferred_language_tag(const EnvLookup& getenv);

// The languages to hand a web engine as the user's preferred ones: the first preferred tag in
// BCP 47 form ("ar_EG" -> "ar-EG"), "en" when none is set. Only the first, so that a page that
// picks the first language it knows starts in the same language as the host.
std::vector<std::string> web_preferred_languages(const EnvLookup& getenv);

// The language of the process environment's first preferred language.
UiLanguage system_ui_language();

// The stored choice when it is one of the ten codes, else the system's preference.
UiLanguage effective_ui_language(const std::optional<std::string>& stored);

}  // namespace quellora
