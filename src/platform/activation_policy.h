// How the host appears among running applications. Accessory keeps the window out of the
// taskbar (the tray is the way back); regular shows it there.
#pragma once

#include <cstdint>

namespace quellora {

enum class ActivationPolicy : std::uint8_t { Regular = 0, Accessory = 1 };

}  // namespace quellora
