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

  // Everything written to standard error since this began; the capture ends here.
  std::string written() {
    if (capturing_) {
      capturing_ = false;
      written_ = ::testing::internal::GetCapturedStderr();
    }
    return written_;
  }

  // The failure lines written since this began; the capture ends here.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream text(written());
    for (std::string line; std::getline(text, line);)
      if (line.starts_with("Quellora: a task ended by ")) out.push_back(line);
    return out;
  }

 private:
  bool was_fatal_;
  bool capturing_ = true;
  std::string written_;
};

}  // namespace quellora::testing
