// The host's state as it starts with no settings file, in English.
#pragma once

#include <memory>

#include "core/relay_config.h"
#include "core/state/app_state.h"

namespace quellora::testing {

inline std::shared_ptr<AppState> fresh_app_state() {
  return std::make_shared<AppState>(RelayConfig{}, kUiLanguageEnglish);
}

}  // namespace quellora::testing
