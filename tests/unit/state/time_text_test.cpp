/*
 * Checks the UTC text that rfc3339_utc gives for fixed times, and the shape of what rfc3339_now
 * returns.
 */
#include "core/time_text.h"

#include <gtest/gtest.h>

#include <regex>

namespace quellora {
namespace {

using namespace std::chrono;

struct TimeCase {
  nanoseconds after_second;
  const char* expected;
};

TEST(Rfc3339, FractionDigitsFollowThePrecisionOfTheNanoseconds) {
  // 2024-02-29T23:59:07 UTC: a leap day, so the date arithmetic is exercised as well.
  const SystemTime base = sys_days{year{2024} / February / 29} + 23h + 59min + 7s;
  // The fraction is absent at zero, otherwise the shortest of three, six or nine digits that loses
  // nothing: 1'001us needs six, .001001.
  const TimeCase cases[] = {
      {0ns, "2024-02-29T23:59:07+00:00"},
      {250ms, "2024-02-29T23:59:07.250+00:00"},
      {250us, "2024-02-29T23:59:07.000250+00:00"},
      {1ns, "2024-02-29T23:59:07.000000001+00:00"},
      {999'999'999ns, "2024-02-29T23:59:07.999999999+00:00"},
      {1ms, "2024-02-29T23:59:07.001+00:00"},
      {1'001us, "2024-02-29T23:59:07.001001+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_utc(base + c.after_second), c.expected) << c.after_second.count();
  }
}

TEST(Rfc3339, EpochAndEarlierTimesAreWrittenOnTheRightSecond) {
  EXPECT_EQ(rfc3339_utc(SystemTime{}), "1970-01-01T00:00:00+00:00");
  // 750 ms before the epoch is second -1 plus 250 ms; rounding toward zero would land on 00:00:00.
  EXPECT_EQ(rfc3339_utc(SystemTime{} - 750ms), "1969-12-31T23:59:59.250+00:00");
}

TEST(Rfc3339, NowHasTheFixedShape) {
  // The current time is not known here, so only the form is compared.
  const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(rfc3339_now(), shape)) << rfc3339_now();
}

}  // namespace
}  // namespace quellora
