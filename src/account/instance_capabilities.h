// What a service instance says about itself at /api/instance, and the probe that asks it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

struct InstanceCapabilities {
  std::uint8_t schema_version = 1;
  std::string auth_mode;  // "username" or "email"
  bool setup_required = false;
  bool operator==(const InstanceCapabilities&) const = default;
};

// The answer's JSON: an object with exactly these members found by name (others ignored, a
// repeated one refused) or an array of the three values in order; then the value checks.
Result<InstanceCapabilities> read_instance_capabilities(std::string_view body);

// {"schema_version":..,"auth_mode":..,"setup_required":..} in that order.
std::string instance_capabilities_json(const InstanceCapabilities& capabilities);

// The largest answer body read; one byte more fails the probe.
inline constexpr size_t kInstanceAnswerLimit = 16384;

// Normalises `server_url` (its error passes through), then GETs <origin>/api/instance within
// 10 s, following no redirect. Any other failure: "quellora:instance_probe_failed".
Result<InstanceCapabilities> fetch_instance_capabilities(std::string_view server_url);

}  // namespace quellora
