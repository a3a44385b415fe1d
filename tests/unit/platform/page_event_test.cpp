/*
 * Checks the JavaScript line that hands an event to the page: the exact text for good input, and a
 * refusal when the name or the payload could break out of the call.
 */
#include "platform/page_event.h"

#include <gtest/gtest.h>

namespace quellora {
namespace {

TEST(PageEventScript, CallsTheDispatchFunctionWithTheNameAndPayload) {
  struct Case {
    std::string name, payload, script;
  };
  const Case cases[] = {
      {"relay-status", R"({"phase":"connected"})",
       R"(window.__quelloraDispatch && window.__quelloraDispatch("relay-status", {"phase":"connected"});)"},
      {"desktop-window-hidden", "null",
       R"(window.__quelloraDispatch && window.__quelloraDispatch("desktop-window-hidden", null);)"},
      {"open-agent-management", R"("kimi")",
       R"(window.__quelloraDispatch && window.__quelloraDispatch("open-agent-management", "kimi");)"},
      {"a/b:c_D9", "[1,2]",
       R"(window.__quelloraDispatch && window.__quelloraDispatch("a/b:c_D9", [1,2]);)"},
      // Texts are escaped, never spliced: a quote or a closing tag stays inside the string.
      {"relay-status", R"("x\"); alert(1); (\"</script>\u2028")",
       R"(window.__quelloraDispatch && window.__quelloraDispatch("relay-status", "x\"); alert(1); (\"</script>)"
       "\xe2\x80\xa8"
       R"(");)"},
  };
  for (const auto& c : cases) {
    auto script = page_event_script(c.name, c.payload);
    ASSERT_TRUE(script.ok()) << c.payload;
    EXPECT_EQ(*script, c.script);
  }
}

TEST(PageEventScript, APayloadThatIsNotOneJsonValueIsRefused) {
  // "null null" holds two values, and "1); alert(1" would close the call early.
  for (const char* bad : {"", "1); alert(1", "{", "null null", "undefined", "'x'"})
    EXPECT_FALSE(page_event_script("relay-status", bad).ok()) << bad;
}

TEST(PageEventScript, ANameOutsideTheAllowedCharactersIsRefusedBeforeAnythingIsSent) {
  // The payload is valid here, so only the name can cause the refusal.
  for (const char* bad :
       {"", "relay status", "x\"); alert(1); (\"", "relay.status", "événement", "a\nb", "a;b"})
    EXPECT_FALSE(page_event_script(bad, "null").ok()) << bad;
}

}  // namespace
}  // namespace quellora
