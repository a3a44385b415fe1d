/*
 * Gives link_arguments whole argument lists and expects back, in order and with their spelling
 * kept, the ones whose scheme is quellora or tambrix in any letter case.
 */
#include "platform/link_arguments.h"

#include <gtest/gtest.h>

namespace quellora {
namespace {

TEST(LinkArguments, PicksTheHostsLinkSchemesAfterTheProgramPath) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
  };
  // A longer scheme such as "quellorax:", or a known scheme further into the text, is no match.
  const Case cases[] = {
      {{"quellora"}, {}},
      {{"quellora://x"}, {}},  // the program path is never a link
      {{"q", "--background"}, {}},
      {{"q", "quellora://desktop-login-complete?request=a"},
       {"quellora://desktop-login-complete?request=a"}},
      {{"q", "TAMBRIX://x", "--background", "QuElLoRa:y"}, {"TAMBRIX://x", "QuElLoRa:y"}},
      {{"q", "https://quellora.app", "quellorax://x", "tambri://x", "file:///quellora://x"}, {}},
      {{"q", "", ":", "quellora"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(link_arguments(c.args), c.links);
}

}  // namespace
}  // namespace quellora
