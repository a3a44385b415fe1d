// Power assertions behind an interface: the calls keep-awake makes to keep the computer and
// its display from idle sleep, and the power source. The Linux backend holds logind and
// screen-saver inhibitors; tests use a fake with failure injection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quellora {

using PowerAssertionId = std::uint32_t;

// The answer of setting a level or releasing. `not_found`, `bad_argument` and `gone` all say
// that no such assertion exists (any more); `failed` is any other failure.
enum class PowerReturn { success, not_found, bad_argument, gone, failed };

// One property value: a text or a number (a number outside 32 bits cannot be read as a level).
using PowerProperty = std::variant<std::string, std::int64_t>;

// The properties of a live assertion, each absent when the backend does not report it.
struct PowerAssertionProperties {
  std::optional<PowerProperty> type;   // "AssertType"
  std::optional<PowerProperty> name;   // "AssertName"
  std::optional<PowerProperty> level;  // "AssertLevel"
};

inline constexpr std::string_view kAcPower = "AC Power";
inline constexpr std::string_view kBatteryPower = "Battery Power";
inline constexpr std::int64_t kAssertionLevelOn = 255;

class PowerAssertionRegistry {
 public:
  virtual ~PowerAssertionRegistry() = default;

  // A new assertion of `type` named `name` at level 255, without a time-out; none on failure.
  virtual std::optional<PowerAssertionId> create(std::string_view type, std::string_view name) = 0;
  // The properties of `id`; none when the assertion is gone or cannot be read.
  virtual std::optional<PowerAssertionProperties> copy_properties(PowerAssertionId id) = 0;
  // Sets the level of `id`.
  virtual PowerReturn set_level(PowerAssertionId id, std::int64_t level) = 0;
  virtual PowerReturn release(PowerAssertionId id) = 0;
  // The providing power source ("AC Power", "Battery Power", ...); none when it cannot be read.
  virtual std::optional<std::string> providing_power_source() = 0;
  // Bounds all the waits of the calls that follow on one outside service together (a bus:
  // connecting, its greeting and the calls) to `per_service`, until called with none. A
  // registry that waits on nobody ignores it.
  virtual void limit_waits(std::optional<std::chrono::milliseconds> per_service) {
    (void)per_service;
  }
};

}  // namespace quellora
