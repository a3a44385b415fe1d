// Which links bring the window forward: a desktop-login link passes only with the right
// scheme, host, no port and exactly one `request` pair holding a valid request id.
#include <gtest/gtest.h>

#include "shell/exit/desktop_login_link.h"
#include "shell/exit/run_events.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

// Seven characters of prefix and 43 after it, 50 in all. The cases below change one thing at a
// time around this valid id.
const std::string kId = "dlogin_" + std::string(43, 'A');

TEST(DesktopLoginLink, Table) {
  struct Case {
    std::string url;
    bool accepted;
  };
  // One character short. The same 42 characters followed by %2D pass in the table, because the
  // escape decodes to a hyphen, which makes 43: the length is judged after decoding.
  const std::string id_short = "dlogin_" + std::string(42, 'A');
  // The scheme ignores case but the host does not. A path, a fragment and empty pairs between
  // ampersands are tolerated, while any second pair is refused, whatever its name. The case ending
  // in a plus sign keeps the full 50 characters, but a plus decodes to a space, which no id may
  // hold.
  const Case cases[] = {
      {"tambrix://desktop-login-complete?request=" + kId, true},
      {"quellora://desktop-login-complete?request=" + kId, true},
      {"QUELLORA://desktop-login-complete?request=" + kId, true},
      {"TamBrix://desktop-login-complete?request=" + kId, true},
      {"quellora://desktop-login-complete/some/path?request=" + kId, true},
      {"quellora://desktop-login-complete?request=" + kId + "#fragment", true},
      {"quellora://desktop-login-complete?%72equest=" + kId, true},  // 'r' as an escape
      {"quellora://desktop-login-complete?request=" + kId + "&", true},
      {"quellora://desktop-login-complete?&&request=" + kId, true},
      {"quellora://desktop-login-complete?request=dlogin_" + std::string(42, 'A') + "%2D", true},
      {"quellora://desktop-login-complete:443?request=" + kId, false},  // explicit port
      {"quellora://desktop-login-complete:1?request=" + kId, false},
      {"quellora://DESKTOP-LOGIN-COMPLETE?request=" + kId, false},  // host case counts
      {"quellora://desktop-login-complete?request=" + kId + "&request=" + kId, false},
      {"quellora://desktop-login-complete?request=" + kId + "&other=1", false},
      {"quellora://desktop-login-complete?request=" + id_short, false},
      {"quellora://desktop-login-complete?request=" + kId + "A", false},
      {"quellora://desktop-login-complete?requests=" + kId, false},
      {"quellora://desktop-login-complete?request=" + kId.substr(0, 49) + "+", false},
      {"quellora://desktop-login-complete", false},  // no query
      {"quellora://desktop-login-complete?", false},
      {"https://desktop-login-complete?request=" + kId, false},
      {"quellora://other-host?request=" + kId, false},
      {"quellora:desktop-login-complete?request=" + kId, false},
      {"quellora-x://desktop-login-complete?request=" + kId, false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_desktop_login_link(c.url), c.accepted) << c.url;
}

TEST(DesktopLoginLink, FormPairsFollowTheUrlEncodedRules) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The doubled ampersand yields no pair, the plus becomes a space, and c without an equals sign
  // gets an empty value. %41 decodes to A, while the cut-off %4 stays as written.
  EXPECT_EQ(parse_form_pairs("a=1&&b=x+y&c&d=%41%4"),
            (Pairs{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "A%4"}}));
  // Only the first equals sign splits name from value.
  EXPECT_EQ(parse_form_pairs("k=a=b"), (Pairs{{"k", "a=b"}}));
  EXPECT_TRUE(parse_form_pairs("&").empty());
}

TEST(DesktopLoginLink, OneOpenedEventBringsTheWindowForwardOnce) {
  auto state = testing::fresh_state();
  testing::TrayTestApp app(state);
  RunEvent opened;
  opened.kind = RunEvent::Kind::Opened;
  // The first link has a malformed id and must not stop the later ones from being looked at. The
  // other two both pass, yet the window is revealed once for the event, not once per link.
  opened.urls = {"quellora://desktop-login-complete?request=short",
                 "quellora://desktop-login-complete?request=" + kId,
                 "tambrix://desktop-login-complete?request=" + kId};
  on_run_event(app, opened);
  EXPECT_EQ(app.reveal_count(), 1u);

  RunEvent invalid_only;
  invalid_only.kind = RunEvent::Kind::Opened;
  // Refused for its explicit port alone, so the count stays at 1.
  invalid_only.urls = {"quellora://desktop-login-complete:1?request=" + kId};
  on_run_event(app, invalid_only);
  EXPECT_EQ(app.reveal_count(), 1u);
  // Ignored links leave nothing in the log.
  EXPECT_TRUE(app.events().empty());

  // A reopen carries no links and still reveals the window, taking the count from 1 to 2.
  RunEvent reopen;
  reopen.kind = RunEvent::Kind::Reopen;
  on_run_event(app, reopen);
  EXPECT_EQ(app.reveal_count(), 2u);
}

}  // namespace
}  // namespace quellora
