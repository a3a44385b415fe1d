/*
 * Turns clock readings into RFC 3339 text and reads such text back into whole Unix seconds.
 * Writing splits the instant into a whole second and a nanosecond remainder, then prints date,
 * time and the shortest of its fraction forms that loses nothing. Reading moves one cursor through
 * the text from field to field, and checks the date and time ranges after the whole text has been
 * consumed. Nothing is kept between calls.
 */
#include "core/time_text.h"

#include <cstdio>

namespace quellora {

std::string rfc3339_utc(SystemTime time) {
  using namespace std::chrono;
  // Floor, not truncate, so times before 1970 still land on the right second.
  const auto whole_seconds = floor<seconds>(time);
  // The floor keeps this remainder in 0 to 999,999,999: one nanosecond before the epoch gives
  // second -1 and 999,999,999 here, which prints as 23:59:59.999999999 on the last day of 1969.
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
    // The zero padding carries the scale: 5,000,000 ns must print as .005, where an unpadded 5
    // would read as half a second.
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

namespace {

// Needs exactly `count` digits. `pos` and `out` are written after the last digit has passed, so a
// failed call leaves both unchanged.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view choices) {
  if (pos >= text.size() || choices.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!read_digits(text, pos, 4, y) || !expect(text, pos, "-") || !read_digits(text, pos, 2, mo) ||
      !expect(text, pos, "-") || !read_digits(text, pos, 2, d) || !expect(text, pos, "Tt") ||
      !read_digits(text, pos, 2, h) || !expect(text, pos, ":") || !read_digits(text, pos, 2, mi) ||
      !expect(text, pos, ":") || !read_digits(text, pos, 2, s))
    return std::nullopt;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A dot must be followed by a digit. The digits are skipped without rounding, so 59.999 stays
    // in second 59.
    if (pos == start) return std::nullopt;
  }
  int offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ":") ||
        !read_digits(text, pos, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The offset is local time minus UTC, so it is subtracted from the result: 02:00:00+02:00
    // gives 7200 here and comes out as 00:00:00 UTC.
    offset_seconds = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // A leap second (60) is accepted and read as the first second of the next minute.
  if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // Refuses dates such as 30 February before the conversion below, which would otherwise roll them
  // over into March.
  if (!date.ok()) return std::nullopt;
  // For 2000-01-01 this is 10957 days times 86400, or 946684800.
  const std::int64_t day_seconds = sys_days{date}.time_since_epoch().count() * 86400LL;
  return day_seconds + h * 3600LL + mi * 60LL + s - offset_seconds;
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
