// The keep-awake status as the tray shows it: the mode and what the power assertions do.
#pragma once

#include <string_view>

namespace quellora {

enum class KeepAwakeMode { off, ac_power, always };

struct KeepAwakeStatus {
  KeepAwakeMode mode = KeepAwakeMode::off;
  bool prevent_lock = false;
  bool lock_prevention_active = false;
  bool lock_prevention_stopping = false;
  bool supported = true;
  bool active = false;
  bool error = false;
  bool operator==(const KeepAwakeStatus&) const = default;
};

}  // namespace quellora
