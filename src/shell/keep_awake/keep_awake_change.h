// A change of the user's keep-awake choice, from the tray menu or the window: saved first,
// then put in force. A failed save changes nothing in memory.
#pragma once

#include <functional>

#include "core/result.h"
#include "shell/keep_awake/keep_awake.h"
#include "shell/keep_awake/keep_awake_preferences.h"

namespace quellora {

// Under the keep-awake lock: refuses once the exit has begun or without a preferences path,
// saves `next(current)`, and only then stores it, clears the save-error flag and applies it.
// Answers the new status, or "quellora:keep_awake_failed".
Result<KeepAwakeStatus> change_keep_awake(
    KeepAwake& keep_awake,
    const std::function<KeepAwakePreferences(const KeepAwakePreferences&)>& next);

}  // namespace quellora
