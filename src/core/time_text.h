// Time texts in the one RFC 3339 form the host writes: UTC, "+00:00" (never "Z"), and a fraction
// of 0, 3, 6 or 9 digits chosen by the precision the nanoseconds actually carry.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quellora {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string rfc3339_utc(SystemTime time);

// The real-time clock, written as above.
std::string rfc3339_now();

// Reads an RFC 3339 date and time with any offset ("Z" or "+hh:mm"/"-hh:mm", a fraction of
// any length) and answers the instant in whole seconds since the Unix epoch, UTC, with the
// fraction dropped. Anything else, a field out of range included, answers nothing.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

// The real-time clock in whole milliseconds since the Unix epoch.
std::int64_t unix_millis_now();

}  // namespace quellora
