// The stand-in's feedback action, run through the host's feedback request against the loopback
// test service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/feedback_request.h"
#include "integration/relay/relay_fixture.h"
#include "support/test_service_process.h"

namespace quellora::testing {
namespace {

using json = nlohmann::json;

// Runs the built quellora-core executable in place of the scripted fake, so a report passes from
// the host through a child process to the service and back. SetUp points the config at the
// service, but does not register the device's token there; the submit test does that between its
// two attempts.
std::filesystem::path standin_path() {
  const char* build = std::getenv("QUELLORA_BUILD_DIR");
  return std::filesystem::absolute(std::filesystem::path(build != nullptr ? build : ".") /
                                   "quellora-core");
}

class StandinFeedbackTest : public RelayFixture {
 protected:
  void SetUp() override {
    RelayFixture::SetUp();
    app->set_relay_executable(standin_path());
    auto c = config;
    c.server_url = service.origin();
    c.account_email = "person@example.com";
    set_config(c);
  }
  // Constructed before SetUp, which needs its origin.
  TestServiceProcess service;
};

TEST_F(StandinFeedbackTest, InfoAnswersTheMachineAndTheHostFacts) {
  auto answer = feedback_request(*app, *state, "info", std::nullopt);
  ASSERT_TRUE(answer.ok());
  // The model may be null, as not every machine states one; the system must be named.
  EXPECT_TRUE((*answer)["model"].is_string() || (*answer)["model"].is_null());
  ASSERT_TRUE((*answer)["system"].is_string());
  EXPECT_FALSE((*answer)["system"].get<std::string>().empty());
  EXPECT_EQ((*answer)["app_version"], "0.3.34");
  EXPECT_EQ((*answer)["email"], "person@example.com");
}

TEST_F(StandinFeedbackTest, SubmitReachesTheServiceAndItsAnswerComesBack) {
  // 200,000 characters are more than a pipe usually holds at once, so the report has to cross in
  // several pieces.
  const json report = {{"type", "idea"}, {"description", std::string(200000, 'd')}};
  // Without the device's token registered the service refuses, and so does the action.
  EXPECT_EQ(feedback_request(*app, *state, "submit", report.dump()).error().text,
            "quellora:feedback_failed");

  service.control("/_test/devices", {{"token", kToken}, {"device_id", kDeviceId}});
  auto answer = feedback_request(*app, *state, "submit", report.dump());
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(*answer, json({{"ok", true}}));
  const json seen = service.control("/_test/state")["feedback"];
  // The service also records the report it refused, so the accepted one is the second.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], report);
}

}  // namespace
}  // namespace quellora::testing
