// The keep-awake menu texts of each interface language, read once from the wake translations
// compiled into the program.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/ui_language.h"

namespace quellora {

// The 13 texts of one language (field names as the translations spell them).
struct Copy {
  std::string keepAwakeTitle;
  std::string powerEnabled;
  std::string powerDisabled;
  std::string powerAttention;
  std::string keepAwakeWaiting;
  std::string preventLockMenuTitle;
  std::string preventLockUnavailable;
  std::string preventLockStopping;
  std::string keepAwakeOff;
  std::string keepAwakeAc;
  std::string keepAwakeAlways;
  std::string keepAwakeError;
  std::string keepAwakeSaveError;
};

// The `Copy` of `language`. The translations are part of the program, so a broken text ends
// the process with "bundled wake translations must be valid".
const Copy& keep_awake_texts(UiLanguage language);

// Reads a translations text into the map, failing on a missing or repeated field, a field that
// is not a string, a missing language, or anything but white space after the object. Exposed
// for tests.
struct WakeTranslations;
Result<std::shared_ptr<const WakeTranslations>> read_wake_translations(std::string_view json);
const Copy* find_copy(const WakeTranslations& map, std::string_view code);

}  // namespace quellora
