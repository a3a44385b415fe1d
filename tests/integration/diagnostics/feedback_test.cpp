// The feedback request against the scriptable fake Relay: actions, limits and answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/feedback_request.h"
#include "integration/relay/relay_fixture.h"

namespace quellora::testing {
namespace {

using json = nlohmann::json;

// Gives the fake Relay a script, sends one feedback request and checks the answer together with
// what the run recorded. The two actions treat trouble differently: info replaces an unusable
// answer with null facts and still succeeds, while submit turns it into an error text. The number
// of recorded runs shows whether a request was refused before a process started.
class FeedbackTest : public RelayFixture {
 protected:
  Result<json> request(const std::string& action, std::optional<std::string> submission) {
    return feedback_request(*app, *state, action, submission);
  }
  // The fake plays one step per line, so the text must not contain a line feed. The line feed that
  // the out step adds counts towards the answer's size limit.
  std::string out_line(const std::string& text) { return "out " + text + "\nexit 0\n"; }
};

TEST_F(FeedbackTest, RefusesUnknownActionsBeforeAnyProcess) {
  // Names are matched exactly, so another letter case or an empty name is refused as well.
  for (const char* action : {"Info", "", "SUBMIT", "send"}) {
    auto answer = request(action, std::nullopt);
    ASSERT_FALSE(answer.ok()) << action;
    EXPECT_EQ(answer.error().text, "quellora:feedback_failed");
  }
  EXPECT_EQ(invocation_count(), 0);
}

TEST_F(FeedbackTest, InfoKeepsTheRelayMembersAndSetsVersionAndEmail) {
  auto c = config;
  c.account_email = "person@example.com";
  set_config(c);
  // The Relay's own app_version and email are there to be overwritten; the member that the host
  // does not know must come through unchanged.
  script(
      out_line(R"({"model":"M1","system":"Linux 12","app_version":"x","email":"y","extra":[1]})"));
  auto answer = request("info", std::nullopt);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, json({{"model", "M1"},
                           {"system", "Linux 12"},
                           {"app_version", "0.3.34"},
                           {"email", "person@example.com"},
                           {"extra", {1}}}));
  const auto inv = invocation(1);
  // The program's path depends on the set-up, so it is copied from the record. What is checked is
  // that "feedback" is the one argument after it.
  EXPECT_EQ(inv["argv"], json({inv["argv"][0], "feedback"}));
  EXPECT_EQ(inv["env"]["RELAY_FEEDBACK_ACTION"], "info");
  // Info runs without the device token; submit does get it.
  EXPECT_FALSE(inv["env"].contains("RELAY_DEVICE_TOKEN"));
}

TEST_F(FeedbackTest, InfoFallsBackToNullFactsAndNeverFails) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> email;
  };
  // 16,384 letters, two quotes and the line feed make 16,387 bytes, above the limit of 16,384.
  const std::string big = "\"" + std::string(16384, 'a') + "\"";
  // Each answer is unusable for a different reason. The nested one has 16,000 brackets, 10 other
  // bytes and a line feed, 16,011 in all, so it is within the size limit and fails for its depth.
  const Case cases[] = {
      {"exit 1 with valid JSON", "out {\"model\":\"M\"}\nexit 1\n", "person@example.com"},
      {"not JSON", "out model M\nexit 0\n", std::nullopt},
      {"an array", "out [1,2]\nexit 0\n", "no-at-sign"},
      {"an answer over its bound", "out " + big + "\nexit 0\n", std::nullopt},
      {"a member twice", "out {\"model\":\"M\",\"model\":\"N\"}\nexit 0\n", std::nullopt},
      {"nested thousands deep",
       "out {\"model\":" + std::string(8000, '[') + std::string(8000, ']') + "}\nexit 0\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto cfg = config;
    cfg.account_email = c.email;
    set_config(cfg);
    script(c.script);
    auto answer = request("info", std::nullopt);
    ASSERT_TRUE(answer.ok()) << c.name;
    // The host's email is kept even when the Relay's answer is thrown away, but a value without an
    // @ becomes null.
    const std::string email =
        c.email && c.email->find('@') != std::string::npos ? *c.email : std::string();
    EXPECT_EQ(*answer, json({{"model", nullptr},
                             {"system", nullptr},
                             {"app_version", "0.3.34"},
                             {"email", email.empty() ? json(nullptr) : json(email)}}))
        << c.name;
  }
  // A JSON null from the Relay keeps only the host's two members.
  script(out_line("null"));
  auto answer = request("info", std::nullopt);
  ASSERT_TRUE(answer.ok());
  // The last case left no email configured, so the email member is counted here although its value
  // is null.
  EXPECT_EQ(answer->size(), 2u);
}

TEST_F(FeedbackTest, SubmitPassesTheReportOnAndAnswersTheRelayValue) {
  // The read-stdin step ends only at end of input, so the answer comes only if the host closes the
  // pipe after the report.
  script("read-stdin\nout {\"id\":\"fb_123\"}\nexit 0\n");
  const std::string report = R"({"type":"bug","description":"it broke"})";
  auto answer = request("submit", report);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(*answer, json({{"id", "fb_123"}}));
  // The fake ends each logged line with a line feed, whether or not the host sent one.
  EXPECT_EQ(read_file(control / "stdin-1.log"), report + "\n");
  const auto inv = invocation(1);
  EXPECT_EQ(inv["env"]["RELAY_DEVICE_TOKEN"], kToken);
  EXPECT_EQ(inv["env"]["RELAY_FEEDBACK_ACTION"], "submit");
  // The token goes through the environment because other local processes can commonly read a
  // program's arguments.
  for (const auto& arg : inv["argv"])
    EXPECT_EQ(arg.get<std::string>().find(kToken), std::string::npos);
}

TEST_F(FeedbackTest, SubmitSizeLimitsAtTheirEdges) {
  script("read-stdin\nout {\"id\":\"fb_1\"}\nexit 0\n");
  // The report is not JSON and is still accepted: only its size is checked here, and the limit
  // itself is allowed.
  EXPECT_TRUE(request("submit", std::string(kFeedbackSubmissionMaxBytes, 'x')).ok());
  const int runs = invocation_count();
  auto refused = request("submit", std::string(kFeedbackSubmissionMaxBytes + 1, 'x'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "quellora:feedback_failed");
  EXPECT_EQ(invocation_count(), runs);  // refused before any process started

  const std::string exact = "\"" + std::string(16381, 'a') + "\"";  // with its line feed 16,384
  script(out_line(exact));
  EXPECT_TRUE(request("submit", "{}").ok());
  // One letter more gives 16,385 bytes with the quotes and the line feed, just over the limit.
  script(out_line("\"" + std::string(16382, 'a') + "\""));
  EXPECT_EQ(request("submit", "{}").error().text, "quellora:feedback_failed");
}

TEST_F(FeedbackTest, SubmitFailures) {
  // Even a well-formed answer does not count when the exit status is not zero.
  script("out {\"id\":\"fb_1\"}\nexit 1\n");
  EXPECT_EQ(request("submit", "{}").error().text, "quellora:feedback_failed");
  // Answers that the page could read otherwise than the host did are no answer.
  for (const char* answer : {"{\"id\":", R"({"ok":false,"ok":true})", R"({"a":{"b":1,"b":2}})"}) {
    script(out_line(answer));
    EXPECT_EQ(request("submit", "{}").error().text, "quellora:feedback_failed") << answer;
  }
  EXPECT_EQ(request("submit", std::nullopt).error().text, "quellora:feedback_failed");
  // Done last, because the vault has no token for this device afterwards. This failure has its own
  // error text.
  ASSERT_TRUE(remove_device_secret(SecretKind::device_token, kDeviceId).ok());
  EXPECT_EQ(request("submit", "{}").error().text, "quellora:credential_access_failed");
}

TEST_F(FeedbackTest, ARelayThatFloodsStandardErrorBeforeReadingCannotHoldTheHost) {
  // Each err step writes 1 MiB, far more than a pipe normally holds, so the fake blocks until the
  // host drains standard error. A host that first wrote its whole report or waited for the answer
  // could leave both sides waiting.
  script("err " + std::string(1 << 20, 'e') + "\nerr " + std::string(1 << 20, 'e') +
         "\nread-stdin\nout {\"id\":\"fb_2\"}\nexit 0\n");
  auto answer = request("submit", std::string(1 << 20, 'r'));
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ((*answer)["id"], "fb_2");
}

}  // namespace
}  // namespace quellora::testing
