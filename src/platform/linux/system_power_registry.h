// The power assertions of a Linux desktop: the system slot is a logind inhibitor ("sleep:idle",
// mode "block", on the system bus; held while its descriptor is open), the display slot an
// org.freedesktop.ScreenSaver inhibition on the session bus. Where a service is missing,
// creating fails.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/linux/power_supply.h"
#include "platform/power_assertions.h"

namespace quellora {

struct SystemPowerOptions {
  std::filesystem::path power_supply_folder = kPowerSupplyFolder;
  int call_timeout_ms = 5000;
};

// Connects to the buses on first use (DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS
// are honoured) and again after a bus connection closed.
std::shared_ptr<PowerAssertionRegistry> make_system_power_registry(SystemPowerOptions options = {});

}  // namespace quellora
