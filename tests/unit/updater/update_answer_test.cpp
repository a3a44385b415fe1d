#include "platform/updater/update_answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/expected_task_failures.h"

namespace quellora {
namespace {

TEST(UpdateAnswer, AnExceptionEndsTheWorkWithTheFailureCodeAndNoneOfItsText) {
  // The page gets the code alone, and the error output never the exception's text: it may
  // quote what was read (a path, a line of the manifest).
  const std::string secret = "/home/someone/private/notes.txt";
  struct Case {
    const char* what;
    std::function<Result<std::string>()> work;
    Result<std::string> answer;
    const char* reported;  // what the error output holds
  };
  const Case cases[] = {
      {"an answer", [] { return Result<std::string>("null"); }, Result<std::string>("null"), ""},
      {"a failure", [] { return Result<std::string>(update_failed(Error{"no such update"})); },
       error_code("update_failed"), "quellora:update_failed no such update\n"},
      {"a standard exception", [&]() -> Result<std::string> { throw std::runtime_error(secret); },
       error_code("update_failed"), "by an unexpected std::runtime_error in the updater"},
      {"memory running out", []() -> Result<std::string> { throw std::bad_alloc(); },
       error_code("update_failed"), "by an unexpected std::bad_alloc in the updater"},
      {"an exception of no standard type", []() -> Result<std::string> { throw 7; },
       error_code("update_failed"), "by an unknown exception in the updater"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ExpectedTaskFailures expected;  // the failure is reported, and the test goes on
    std::optional<Result<std::string>> answer;
    try {
      answer = answer_of(c.work);
    } catch (...) {
    }
    const std::string output = expected.written();
    ASSERT_TRUE(answer) << "the exception left the work";
    EXPECT_EQ(answer->ok(), c.answer.ok());
    if (answer->ok())
      EXPECT_EQ(answer->value(), c.answer.value());
    else
      EXPECT_EQ(answer->error(), c.answer.error());
    if (*c.reported == '\0')
      EXPECT_EQ(output, "");
    else
      EXPECT_NE(output.find(c.reported), std::string::npos) << output;
    EXPECT_EQ(output.find("private"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace quellora
