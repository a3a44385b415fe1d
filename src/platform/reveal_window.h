// Bringing the window forward: un-minimise (a failure there does not matter), show, focus.
#pragma once

#include "core/result.h"
#include "platform/main_window.h"

namespace quellora {

// "quellora:window_failed" when there is no window or a step after un-minimising fails; the
// focus is not tried when showing failed. The window's own error text is never passed on.
Status reveal_window(MainWindow* window);

}  // namespace quellora
