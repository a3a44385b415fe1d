// The page's background colour as the build reads it from the page's style sheet.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/gtk/page_colour/css_background_colour.h"

namespace quellora {
namespace {

// Each case gives a whole style sheet and the one colour expected from it. The last matching body
// rule wins, and within a layered background the last layer counts, since CSS paints it at the
// bottom; of a gradient there, the first stop is taken. Rules inside @media or for a body with a
// class or attribute do not count.
TEST(CssBackgroundColour, ReadsTheBodysOwnBackground) {
  const struct {
    const char* what;
    std::string css;
    // Written as 0xRRGGBB: rgb(12, 34, 56) becomes 0x0c2238, #abc doubles each digit to 0xaabbcc,
    // and an alpha value is dropped. No value means that no colour could be read, which keeps that
    // answer apart from black, 0x000000. Colour names, hsl() and a rule without its closing brace
    // all end this way.
    std::optional<unsigned> colour;
  } cases[] = {
      {"a plain colour", "body { margin: 0; background: #f7f8f6; }", 0xf7f8f6},
      {"background-color", "body{background-color:#abc}", 0xaabbcc},
      {"rgb()", "body { background: rgb(12, 34, 56); }", 0x0c2238},
      {"rgb() with spaces and alpha", "body { background: rgba(12 34 56 / 0.5); }", 0x0c2238},
      {"a gradient's first stop, the top of the page",
       "body { background: linear-gradient(180deg, #f7f8f6, #edf0ed); }", 0xf7f8f6},
      {"the bottom layer under a transparent one",
       "body {\n  background:\n    radial-gradient(circle at 12% 0%, rgba(188, 222, 209, 0.35), "
       "transparent 32%),\n    linear-gradient(180deg, #f7f8f6, #edf0ed);\n}",
       0xf7f8f6},
      {"a colour after an image in the bottom layer",
       "body { background: url(\"data:image/png;base64,AAAA\") no-repeat, #102030; }", 0x102030},
      {"a custom property of :root",
       ":root { --page: #0e1923; --x: 1px; } body { background: var(--page); }", 0x0e1923},
      {"a custom property inside a gradient",
       ":root { --top: #112233; } body { background: linear-gradient(var(--top), #fff); }",
       0x112233},
      {"the fallback of an unknown property", "body { background: var(--none, #445566); }",
       0x445566},
      {"the later rule wins",
       "body { background: #111111; } p { background: #222222; } body { color: red; "
       "background-color: #333333; }",
       0x333333},
      {"a selector list naming the body", "html, body { background: #010203; }", 0x010203},
      {"comments are not rules",
       "/* body { background: #999999; } */ body { background: /* here */ #123456; }", 0x123456},
      {"variants under @media are passed over",
       "body { background: #f7f8f6; }\n@media (prefers-color-scheme: dark) { body { "
       "background: #0e1923; } }",
       0xf7f8f6},
      {"a rule for other bodies is not the body's",
       "body.minimal-macos { background: #151b1e; } body[data-x] { background: #000; } body { "
       "background: #fefefe; }",
       0xfefefe},
      {"no body rule", ":root { --bg: #fff; } main { background: #fff; }", std::nullopt},
      {"a body without a background", "body { margin: 0; }", std::nullopt},
      {"a colour this cannot read", "body { background: hsl(120, 50%, 50%); }", std::nullopt},
      {"a gradient of named colours", "body { background: linear-gradient(red, blue); }",
       std::nullopt},
      {"an unfinished rule", "body { background: #fff;", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the optionals as a whole, so a colour found where none is expected fails too, and
    // the remaining cases still run.
    EXPECT_EQ(css_background_colour(c.css), c.colour);
  }
}

}  // namespace
}  // namespace quellora
