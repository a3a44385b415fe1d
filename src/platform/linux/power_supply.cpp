/*
 * Walks the supplies once and stops at the first online mains type; only when there is none does
 * the presence of a battery decide.
 */
#include "platform/linux/power_supply.h"

#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/power_assertions.h"

namespace quellora {
namespace {

// The first line of a small sysfs file, without its line end; empty when unreadable.
std::string read_value(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

bool is_mains_type(std::string_view type) {
  return type == "Mains" || type == "USB" || type == "USB_PD" || type == "USB_C";
}

}  // namespace

std::optional<std::string> read_providing_power_source(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::string(kAcPower);
    return std::nullopt;
  }
  bool battery = false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // An unreadable type comes back empty and matches nothing, so that supply is passed over.
    const std::string type = read_value(it->path() / "type");
    if (is_mains_type(type) && read_value(it->path() / "online") == "1")
      return std::string(kAcPower);
    // Only noted, since directory order is unspecified and an online charger may still follow: a
    // battery, then "Mains" with online 1, gives AC power.
    if (type == "Battery") battery = true;
  }
  return std::string(battery ? kBatteryPower : kAcPower);
}

}  // namespace quellora
