// For a test that makes a task fail on purpose, to see that it ends alone and leaves nothing
// stuck: while one lives, a failure that reaches the runners' last stop is written and the test
// goes on, where it would end the test program otherwise (test_main.cpp). What was written to
// standard error meanwhile can be read back.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runtime/unexpected_failure.h"

namespace quellora::testing {

class ExpectedTaskFailures {
 public:
  ExpectedTaskFailures() : was_fatal_(set_unexpected_failures_fatal(false)) {
    ::testing::internal::CaptureStderr();
  }
  ~ExpectedTaskFailures() {
    if (capturing_) (void)::testing::internal::GetCapturedStderr();
    set_unexpected_failures_fatal(was_fatal_);
  }
  ExpectedTaskFailures(const ExpectedTaskFailures&) = delete;
  ExpectedTaskFailures& operator=(const ExpectedTaskFailures&) = delete;

  // The failure lines written since this began; the capture ends here.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    if (!capturing_) return out;
    capturing_ = false;
    std::istringstream written(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(written, line);)
      if (line.starts_with("Quellora: a task ended by ")) out.push_back(line);
    return out;
  }

 private:
  bool was_fatal_;
  bool capturing_ = true;
};

}  // namespace quellora::testing
