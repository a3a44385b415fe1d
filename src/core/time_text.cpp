#include "core/time_text.h"

#include <cstdio>

namespace quellora {

std::string rfc3339_utc(SystemTime time) {
  using namespace std::chrono;
  // Floor, not truncate, so times before 1970 still land on the right second.
  const auto whole_seconds = floor<seconds>(time);
  const auto nanos = static_cast<std::uint32_t>((time - whole_seconds).count());
  const auto day = floor<days>(whole_seconds);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{whole_seconds - day};

  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02lld",
                        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                        static_cast<int>(clock.minutes().count()),
                        static_cast<long long>(clock.seconds().count()));
  std::string text(buffer, static_cast<std::size_t>(n));
  if (nanos == 0) {
    // no fraction
  } else if (nanos % 1'000'000 == 0) {
    n = std::snprintf(buffer, sizeof buffer, ".%03u", nanos / 1'000'000);
    text.append(buffer, static_cast<std::size_t>(n));
  } else if (nanos % 1'000 == 0) {
    n = std::snprintf(buffer, sizeof buffer, ".%06u", nanos / 1'000);
    text.append(buffer, static_cast<std::size_t>(n));
  } else {
    n = std::snprintf(buffer, sizeof buffer, ".%09u", nanos);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  text += "+00:00";
  return text;
}

std::string rfc3339_now() {
  return rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::int64_t unix_millis_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quellora
