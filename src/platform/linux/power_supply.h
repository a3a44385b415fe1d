// The providing power source, read from the kernel's power-supply folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quellora {

inline constexpr const char* kPowerSupplyFolder = "/sys/class/power_supply";

// "AC Power" when a mains supply (type Mains, USB, USB_PD or USB_C) reports online 1, or when
// no supply of type Battery is present (a missing folder included); else "Battery Power".
// None when the folder exists but cannot be read.
std::optional<std::string> read_providing_power_source(
    const std::filesystem::path& folder = kPowerSupplyFolder);

}  // namespace quellora
