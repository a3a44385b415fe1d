// The ten interface languages, by index. Index 10 stands for "not one of them".
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quellora {

using UiLanguage = std::size_t;

inline constexpr std::array<std::string_view, 10> kUiLanguageCodes = {
    "en", "zh-CN", "hi", "es", "ar", "fr", "bn", "pt", "id", "ur"};

inline constexpr UiLanguage kUiLanguageEnglish = 0;
inline constexpr UiLanguage kUiLanguageCount = kUiLanguageCodes.size();

// Arabic and Urdu are written right to left.
inline constexpr bool is_right_to_left(UiLanguage language) {
  return language < kUiLanguageCount &&
         (kUiLanguageCodes[language] == "ar" || kUiLanguageCodes[language] == "ur");
}

}  // namespace quellora
