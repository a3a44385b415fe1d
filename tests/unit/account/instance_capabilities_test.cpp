/*
 * These tests cover the answer with which a service describes itself: a schema version, a sign-in
 * mode and a setup flag. The first two feed text straight to the parser, while the fixture tests
 * run the HTTP fetch against a local service process. That process is steered through control
 * paths before the fetch and asked afterwards which requests it saw. A bad answer, whether in its
 * text, status, size, redirect or timing, ends in the same probe error, but a refused address
 * keeps its own error.
 */
#include "account/instance_capabilities.h"

#include <gtest/gtest.h>

#include "support/test_service_process.h"

namespace quellora {
namespace {

using nlohmann::json;
using testing::TestServiceProcess;

TEST(InstanceCapabilities, ReadsTheObjectAndTheArrayForm) {
  // The array form holds the same three values by position: version, mode, setup flag.
  const InstanceCapabilities expected{1, "username", true};
  // The unknown member "extra" is ignored, so a service may add members without breaking older
  // readers.
  EXPECT_EQ(*read_instance_capabilities(
                R"({"schema_version":1,"auth_mode":"username","setup_required":true,"extra":0})"),
            expected);
  EXPECT_EQ(*read_instance_capabilities(R"( [1,"username",true] )"), expected);
  EXPECT_EQ(instance_capabilities_json(expected),
            R"({"schema_version":1,"auth_mode":"username","setup_required":true})");
}

TEST(InstanceCapabilities, RefusesWrongAnswers) {
  // Types are strict: "1" is no version and 0 is no boolean. A repeated member is refused even
  // when both values agree, and so is text after the closing brace.
  const char* bodies[] = {
      R"({"schema_version":2,"auth_mode":"email","setup_required":false})",
      R"({"schema_version":1,"auth_mode":"oauth","setup_required":false})",
      R"({"schema_version":1,"auth_mode":"email"})",
      R"({"schema_version":1,"auth_mode":"email","setup_required":false,"auth_mode":"email"})",
      R"({"schema_version":"1","auth_mode":"email","setup_required":false})",
      R"({"schema_version":1,"auth_mode":"email","setup_required":0})",
      R"({"schema_version":1,"auth_mode":"email","setup_required":false} x)",
      R"([1,"email"])",
      "",
  };
  // A member nested thousands deep is refused before it is copied out.
  const std::string deep = R"({"schema_version":)" + std::string(8000, '[') +
                           std::string(8000, ']') +
                           R"(,"auth_mode":"email","setup_required":false})";
  EXPECT_FALSE(read_instance_capabilities(deep).ok());
  for (const char* body : bodies) {
    const Result<InstanceCapabilities> read = read_instance_capabilities(body);
    ASSERT_FALSE(read.ok()) << body;
    EXPECT_EQ(read.error_text(), "quellora:instance_probe_failed") << body;
  }
}

class FetchInstanceCapabilities : public ::testing::Test {
 protected:
  TestServiceProcess service;
  Result<InstanceCapabilities> fetch() { return fetch_instance_capabilities(service.origin()); }
  // The argument is a copy, so adding the path leaves the caller's test case unchanged.
  void behave(json behaviour) {
    behaviour["path"] = "/api/instance";
    service.control("/_test/behaviour", behaviour);
  }
};

TEST_F(FetchInstanceCapabilities, ReadsTheServiceAnswer) {
  service.control(
      "/_test/instance",
      {{"schema_version", 1}, {"auth_mode", "username"}, {"setup_required", true}, {"extra", 0}});
  const Result<InstanceCapabilities> read = fetch();
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(*read, (InstanceCapabilities{1, "username", true}));
  const json requests = service.control("/_test/state")["requests"];
  // One fetch makes exactly one request, with no retry or preliminary call.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/instance");
  EXPECT_EQ(requests[0]["accept"], "application/json");
}

TEST_F(FetchInstanceCapabilities, FailsOnEveryBadAnswer) {
  // 16385 bytes is one more than the accepted size. The body sent with status 500 would parse, so
  // the status alone must cause that refusal.
  const json cases[] = {
      {{"redirect_to", service.origin() + "/api/instance-moved"}},
      {{"body_bytes", 16385}},
      {{"status", 500},
       {"body", R"({"schema_version":1,"auth_mode":"email","setup_required":false})"}},
      {{"status", 200},
       {"body", R"({"schema_version":2,"auth_mode":"email","setup_required":false})"}},
  };
  for (const json& behaviour : cases) {
    behave(behaviour);
    const Result<InstanceCapabilities> read = fetch();
    ASSERT_FALSE(read.ok()) << behaviour.dump();
    EXPECT_EQ(read.error_text(), "quellora:instance_probe_failed") << behaviour.dump();
  }
  // Kept in a variable: a loop over a member of the temporary would read freed memory.
  const json state = service.control("/_test/state");
  for (const json& request : state["requests"]) {
    EXPECT_EQ(request["path"], "/api/instance");  // the redirect was not followed
  }
}

TEST_F(FetchInstanceCapabilities, ReadsABodyOfExactlyTheLimit) {
  // Together with the 16385-byte case above, this pins the limit as inclusive: 16384 bytes are
  // still read and parsed.
  behave({{"body_bytes", 16384}});
  EXPECT_TRUE(fetch().ok());
}

TEST_F(FetchInstanceCapabilities, GivesUpAfterTheTimeLimit) {
  // The answer is held back for 11 seconds, so the fetch must stop waiting before then.
  behave({{"delay_ms", 11000}});
  EXPECT_EQ(fetch().error_text(), "quellora:instance_probe_failed");
}

TEST_F(FetchInstanceCapabilities, PassesTheUrlRuleErrorOn) {
  // Plain http to a host that is not loopback is refused with the address rule's own error, not
  // folded into the probe error.
  EXPECT_EQ(fetch_instance_capabilities("http://example.com").error_text(),
            "quellora:server_https_required");
  EXPECT_TRUE(service.control("/_test/state")["requests"].empty());
}

TEST(FetchInstanceCapabilitiesOffline, NoServiceListening) {
  // Port 9 (discard) on loopback: nothing listens there on test machines.
  EXPECT_EQ(fetch_instance_capabilities("http://127.0.0.1:9").error_text(),
            "quellora:instance_probe_failed");
}

}  // namespace
}  // namespace quellora
