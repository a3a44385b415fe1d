/*
 * Drives the page's calls into the host, from the raw JSON message to the single answer the page
 * gets back. A message is checked for size, depth and form, its command name is classified, and
 * the call then goes to one of three hooks or is refused with an error text. The tests install
 * recording hooks and an Answer that counts replies, so they see both which hook ran and how often
 * the page was answered. The last test uses hooks that throw, stay silent or answer twice.
 */
#include "platform/page_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_task_failures.h"
#include "support/fake_app_handle.h"

namespace quellora {
namespace {

// A name without the "plugin:" prefix is a host command, known or not. Behind the prefix the match
// is exact, so "Restart" and "restart " with a trailing space are refused although "restart" is
// granted.
TEST(ClassifyPageCall, GrantsHostCommandsRestartAndTheUpdaterOnly) {
  struct Case {
    std::string name;
    PageCallKind kind;
    std::string operation;
  };
  const Case cases[] = {
      {"get_bootstrap", PageCallKind::HostCommand, ""},
      {"anything_else", PageCallKind::HostCommand, ""},  // the router decides
      {"plugin:process|restart", PageCallKind::ProcessRestart, ""},
      {"plugin:process|exit", PageCallKind::Refused, ""},
      {"plugin:process|Restart", PageCallKind::Refused, ""},
      {"plugin:process|restart ", PageCallKind::Refused, ""},
      {"plugin:updater|check", PageCallKind::Updater, "check"},
      {"plugin:updater|download", PageCallKind::Updater, "download"},
      {"plugin:updater|install", PageCallKind::Updater, "install"},
      {"plugin:updater|download_and_install", PageCallKind::Updater, "download_and_install"},
      {"plugin:updater|close", PageCallKind::Updater, "close"},
      {"plugin:updater|set_endpoint", PageCallKind::Refused, ""},
      {"plugin:autostart|enable", PageCallKind::Refused, ""},
      {"plugin:autostart|is_enabled", PageCallKind::Refused, ""},
      {"plugin:dialog|open", PageCallKind::Refused, ""},
      {"plugin:dialog|message", PageCallKind::Refused, ""},
      {"plugin:shell|open", PageCallKind::Refused, ""},
      {"plugin:shell|execute", PageCallKind::Refused, ""},
      {"plugin:process", PageCallKind::Refused, ""},
      {"plugin:", PageCallKind::Refused, ""},
  };
  for (const auto& c : cases) {
    auto got = classify_page_call(c.name);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    // Only updater calls carry an operation; for the other kinds it has to stay empty, refused
    // updater names included.
    EXPECT_EQ(got.operation, c.operation) << c.name;
  }
}

// The hooks hold a reference to this record, so it has to be declared before them and outlive
// them.
struct Calls {
  std::vector<std::string> routed;
  int restarts = 0;
  std::vector<std::string> updater_ops;
  std::optional<nlohmann::json> last_args;
};

// The responder captures this object's address, so an Answer must stay in place until the last
// copy of its responder is gone. The count is kept apart from the value because a second reply
// would overwrite the first and go unnoticed.
struct Answer {
  int count = 0;
  std::optional<Result<std::string>> value;
  PageResponder responder() {
    return [this](Result<std::string> r) {
      ++count;
      value = std::move(r);
    };
  }
  // Empty both for a success and for no answer at all. A check that a text is present therefore
  // fails in either case, while a check that a text is absent passes and needs the count beside
  // it.
  std::string error() const { return value && !value->ok() ? value->error_text() : ""; }
};

PageBridgeHooks hooks_for(Calls& calls, bool with_updater = false) {
  PageBridgeHooks h;
  h.invoke_handler = [&calls](AppHandle&, std::string_view name, const nlohmann::json& args,
                              PageResponder respond) {
    // Returning false without answering tells the bridge that the command is unknown, and the
    // bridge then answers "not found" itself. Nothing is recorded before this point, so Calls
    // lists known commands only.
    if (name != "get_bootstrap" && name != "set_ui_language") return false;
    calls.routed.emplace_back(name);
    calls.last_args = args;
    respond(std::string("\"ok\""));
    return true;
  };
  h.process_restart = [&calls](AppHandle&, PageResponder respond) {
    ++calls.restarts;
    respond(std::string("null"));
  };
  // Without this hook the member stays empty, which is how the refusal test gets "not found" for
  // an updater call that classification grants.
  if (with_updater)
    h.updater = [&calls](AppHandle&, std::string_view op, const nlohmann::json&,
                         PageResponder respond) {
      calls.updater_ops.emplace_back(op);
      respond(std::string("null"));
    };
  return h;
}

TEST(HandlePageMessage, RoutesGrantedCallsAndAnswersEveryCallOnce) {
  testing::FakeAppHandle app;
  Calls calls;
  auto hooks = hooks_for(calls, true);

  Answer a;
  handle_page_message(app, hooks, R"({"cmd":"set_ui_language","args":{"language":"fr"}})",
                      a.responder());
  EXPECT_EQ(a.count, 1);
  ASSERT_TRUE(a.value->ok());
  EXPECT_EQ(a.value->value(), "\"ok\"");
  EXPECT_EQ(*calls.last_args, nlohmann::json({{"language", "fr"}}));

  // Missing or null args reach the router as an empty object.
  for (const char* msg : {R"({"cmd":"get_bootstrap"})", R"({"cmd":"get_bootstrap","args":null})"}) {
    // A new Answer for each message, so that a count of 1 speaks for this message alone.
    Answer b;
    handle_page_message(app, hooks, msg, b.responder());
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(*calls.last_args, nlohmann::json::object()) << msg;
  }

  Answer r;
  handle_page_message(app, hooks, R"({"cmd":"plugin:process|restart"})", r.responder());
  EXPECT_EQ(r.count, 1);
  EXPECT_TRUE(r.value->ok());
  EXPECT_EQ(calls.restarts, 1);

  Answer u;
  handle_page_message(app, hooks, R"({"cmd":"plugin:updater|download_and_install","args":{}})",
                      u.responder());
  EXPECT_EQ(calls.updater_ops, std::vector<std::string>{"download_and_install"});
}

// The three error texts come from different stages: "invalid call" when there is no usable command
// name, "not allowed" when classification refuses the name, "not found" when no hook takes it.
// "invalid args" is for a known command whose args are neither an object, null nor left out.
TEST(HandlePageMessage, RefusesWithoutReachingAnyHandler) {
  testing::FakeAppHandle app;
  Calls calls;
  auto hooks = hooks_for(calls);
  struct Case {
    std::string message;
    std::string error_part;
  };
  const Case cases[] = {
      {R"({"cmd":"plugin:process|exit","args":{"code":0}})", "not allowed"},
      {R"({"cmd":"plugin:shell|open","args":{"path":"https://x"}})", "not allowed"},
      {R"({"cmd":"plugin:autostart|enable"})", "not allowed"},
      {R"({"cmd":"plugin:dialog|open"})", "not allowed"},
      {R"({"cmd":"Get_bootstrap"})", "not found"},
      {R"({"cmd":"unknown_command"})", "not found"},
      {R"({"cmd":"plugin:updater|check"})", "not found"},  // no updater installed
      {R"({"cmd":"get_bootstrap","args":[1]})", "invalid args"},
      {R"({"cmd":"get_bootstrap","args":"x"})", "invalid args"},
      {R"({"cmd":5})", "invalid call"},
      {R"({"args":{}})", "invalid call"},
      {R"(["get_bootstrap"])", "invalid call"},
      {"not json", "invalid call"},
      {"", "invalid call"},
  };
  for (const auto& c : cases) {
    Answer a;
    handle_page_message(app, hooks, c.message, a.responder());
    EXPECT_EQ(a.count, 1) << c.message;
    EXPECT_NE(a.error().find(c.error_part), std::string::npos) << c.message << " -> " << a.error();
    EXPECT_EQ(a.error().find("quellora:"), std::string::npos) << "framework texts carry no code";
  }
  // get_bootstrap would have been recorded had it reached the hook, so the empty list shows that
  // its calls with bad args were stopped earlier.
  EXPECT_TRUE(calls.routed.empty());
  EXPECT_EQ(calls.restarts, 0);
}

// Builds a call that is levels + 2 deep. With levels = 1 the text is
// {"cmd":"get_bootstrap","args":{"a":[]}}: the outer object, args and one array make three.
std::string nested_args(std::size_t levels) {
  return R"({"cmd":"get_bootstrap","args":{"a":)" + std::string(levels, '[') +
         std::string(levels, ']') + "}}";
}

TEST(HandlePageMessage, RefusesHugeOrDeepCallsBeforeParsingThem) {
  testing::FakeAppHandle app;
  Calls calls;
  auto hooks = hooks_for(calls);

  // The outer object and `args` take two levels.
  Answer at_limit;
  handle_page_message(app, hooks, nested_args(kMaxPageMessageDepth - 2), at_limit.responder());
  ASSERT_EQ(at_limit.count, 1);
  EXPECT_TRUE(at_limit.value->ok()) << at_limit.error();

  std::string huge = R"({"cmd":"get_bootstrap","args":{"a":")";
  // The 3 leaves room for the closing quote and two braces, so the message ends up at exactly
  // kMaxPageMessageBytes and is still accepted.
  huge += std::string(kMaxPageMessageBytes - huge.size() - 3, 'x') + "\"}}";
  ASSERT_EQ(huge.size(), kMaxPageMessageBytes);
  Answer largest;
  handle_page_message(app, hooks, huge, largest.responder());
  EXPECT_TRUE(largest.value->ok()) << largest.error();
  ASSERT_EQ(calls.routed.size(), 2u);

  std::string too_large = huge;
  // Inserted before those three closing characters, so the text stays valid JSON and is one byte
  // over the limit; size is the only reason left to refuse it.
  too_large.insert(too_large.size() - 3, "x");
  // The first entry is one level over the limit, since kMaxPageMessageDepth - 1 plus the two outer
  // levels exceeds it by one. The unclosed brackets are not JSON, yet they too get "invalid args"
  // and not the "invalid call" of unparsable text, so the limit is applied before the parser's
  // verdict.
  const std::string refused[] = {
      nested_args(kMaxPageMessageDepth - 1),
      nested_args(300000),
      std::string(300000, '['),  // never closed
      too_large,
  };
  for (const auto& message : refused) {
    Answer a;
    handle_page_message(app, hooks, message, a.responder());
    EXPECT_EQ(a.count, 1);
    EXPECT_THAT(a.error(), ::testing::StartsWith("invalid args")) << message.size();
    EXPECT_EQ(a.error().find("quellora:"), std::string::npos);
  }
  EXPECT_EQ(calls.routed.size(), 2u);
}

// With a repeated member, two readers of the same text could each pick a different value, so such
// a call is refused at whatever depth the repeat sits, even when both values are equal.
TEST(HandlePageMessage, RefusesRepeatedMembersAndTextAfterTheValue) {
  using namespace std::string_literals;
  testing::FakeAppHandle app;
  Calls calls;
  auto hooks = hooks_for(calls);
  struct Case {
    std::string message;
    bool accepted;
  };
  // The s suffix on the later entries keeps the zero byte and what follows it; as plain C strings
  // they would end at that byte and look like valid calls. Trailing white space is accepted, a
  // trailing zero byte is not.
  const Case cases[] = {
      {R"({"cmd":"set_ui_language","args":{"language":"fr","language":"de"}})", false},
      {R"({"cmd":"set_ui_language","cmd":"get_bootstrap","args":{"language":"fr"}})", false},
      {R"({"cmd":"set_ui_language","args":{},"args":{"language":"fr"}})", false},
      {R"({"cmd":"set_ui_language","args":{"language":"fr","x":[{"k":1,"k":2}]}})", false},
      {R"({"cmd":"set_ui_language","args":{"language":"fr","x":{"y":{"k":1,"k":1}}}})", false},
      // The same name in sibling objects or at another level is no repeat.
      {R"({"cmd":"set_ui_language","args":{"language":"fr","a":{"k":1},"b":[{"k":2},{"k":3}]}})",
       true},
      {R"({"cmd":"set_ui_language","args":{"language":"fr","cmd":{"cmd":{"language":1}}}})", true},
      {"{\"cmd\":\"set_ui_language\",\"args\":{\"language\":\"fr\"}}\0garbage"s, false},
      {"{\"cmd\":\"set_ui_language\",\"args\":{\"language\":\"fr\"}} \0"s, false},
      {"{\"cmd\":\"set_ui_language\",\"args\":{\"language\":\"fr\"}} "s, true},
  };
  for (const auto& c : cases) {
    Answer a;
    handle_page_message(app, hooks, c.message, a.responder());
    ASSERT_EQ(a.count, 1) << c.message;
    EXPECT_EQ(a.value->ok(), c.accepted) << c.message << " -> " << a.error();
    if (!c.accepted) {
      EXPECT_THAT(a.error(), ::testing::StartsWith("invalid")) << c.message;
    }
  }
  // The three accepted cases: the same name in sibling objects, the same name at another level,
  // and the trailing space.
  EXPECT_EQ(calls.routed.size(), 3u);
}

TEST(HandlePageMessage, ErrorTextsQuoteAShortPrintableName) {
  testing::FakeAppHandle app;
  Calls calls;
  auto hooks = hooks_for(calls);
  // The line breaks would put what looks like a failure code at the start of a line of its own.
  // The error has to show them as \x0A and \x0D and cut the 100000 letters short.
  const std::string long_name = "x\nquellora:relay_exited\r" + std::string(100000, 'y');
  // One message for each error that quotes the name: unknown command, refused plugin call, and
  // args that are not an object.
  const std::string messages[] = {
      nlohmann::json{{"cmd", long_name}}.dump(),
      nlohmann::json{{"cmd", "plugin:shell|" + long_name}}.dump(),
      nlohmann::json{{"cmd", long_name}, {"args", 1}}.dump(),
  };
  for (const auto& message : messages) {
    Answer a;
    handle_page_message(app, hooks, message, a.responder());
    const std::string text = a.error();
    EXPECT_NE(text.find("x\\x0Aquellora:relay_exited\\x0Dyyy"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_LT(text.size(), 200u);
  }
}

// A handler that fails before it answers, or lets go of the call unanswered, still gets the
// call answered once: with a text that carries no code, so the page reports the failure code
// of the command it called. A later answer is dropped.
TEST(HandlePageMessage, AFailedOrDroppedCallIsAnsweredOnceWithoutACode) {
  testing::ExpectedTaskFailures expected;
  // What a strict JSON dump of a name that is not UTF-8 throws.
  const auto fail = [] { (void)nlohmann::json(std::string("caf\xe9.txt")).dump(); };
  std::vector<PageResponder> kept;
  PageBridgeHooks hooks;
  // The command name picks the misbehaviour. A name that matches no branch, such as "drops",
  // returns true and lets its responder be destroyed unused.
  hooks.invoke_handler = [&](AppHandle&, std::string_view name, const nlohmann::json&,
                             PageResponder respond) {
    if (name == "throws") fail();
    if (name == "answers_then_throws") {
      respond(std::string("\"first\""));
      fail();
    }
    if (name == "answers_twice") {
      respond(std::string("\"first\""));
      respond(std::string("\"second\""));
    }
    if (name == "keeps") kept.push_back(std::move(respond));
    return true;  // "drops" and "keeps" answer nothing now
  };
  hooks.process_restart = [&](AppHandle&, PageResponder) { fail(); };
  hooks.updater = [&](AppHandle&, std::string_view, const nlohmann::json&, PageResponder) {
    fail();
  };
  struct Case {
    const char* cmd;
    const char* answer;  // the answer's JSON text, or null for the failure
  };
  const Case cases[] = {
      {"throws", nullptr},
      {"drops", nullptr},
      {"plugin:process|restart", nullptr},
      {"plugin:updater|download_and_install", nullptr},
      {"answers_then_throws", "\"first\""},
      {"answers_twice", "\"first\""},
  };
  testing::FakeAppHandle app;
  for (const Case& c : cases) {
    Answer a;
    handle_page_message(app, hooks, nlohmann::json{{"cmd", c.cmd}}.dump(), a.responder());
    EXPECT_EQ(a.count, 1) << c.cmd;
    // A missing answer has already failed the count check; skipping here avoids reading an empty
    // optional.
    if (!a.value) continue;
    if (c.answer) {
      ASSERT_TRUE(a.value->ok()) << c.cmd;
      EXPECT_EQ(a.value->value(), c.answer) << c.cmd;
    } else {
      EXPECT_THAT(a.error(), ::testing::HasSubstr("ended without an answer")) << c.cmd;
      EXPECT_THAT(a.error(), ::testing::Not(::testing::HasSubstr("quellora:"))) << c.cmd;
    }
  }

  // A responder a task keeps is answered when the task lets go of it, on the task's thread.
  Answer later;
  handle_page_message(app, hooks, R"({"cmd":"keeps"})", later.responder());
  EXPECT_EQ(later.count, 0);
  // Clearing the list destroys the last copy of the responder, and that is what sends the answer.
  // The join comes before the count is read, so the two threads never touch it at the same time.
  std::thread([&kept] { kept.clear(); }).join();
  EXPECT_EQ(later.count, 1);
  EXPECT_THAT(later.error(), ::testing::HasSubstr("ended without an answer"));

  // One line for each handler that threw, naming the library's exception by its type.
  const std::vector<std::string> lines = expected.lines();
  // The four are "throws", "answers_then_throws", the restart and the updater call. The one that
  // had already answered is still reported, though the page keeps its first answer.
  EXPECT_EQ(lines.size(), 4u);
  // The pattern leaves a gap after nlohmann:: because the library may put a versioned inline
  // namespace in front of the type's name.
  for (const std::string& line : lines)
    EXPECT_THAT(line, ::testing::MatchesRegex(
                          "Quellora: a task ended by an unexpected nlohmann::.*type_error "
                          "in the page bridge"));
}

}  // namespace
}  // namespace quellora
