/*
 * Picks the arguments whose text before the first colon, lowercased, is one of two schemes, and
 * copies them unchanged.
 */
#include "platform/link_arguments.h"

#include <algorithm>
#include <cctype>

namespace quellora {
namespace {

bool has_link_scheme(const std::string& arg) {
  auto colon = arg.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = arg.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The whole prefix must match: "QUELLORA:x" passes, while "--url=quellora:x" yields
  // "--url=quellora" and does not.
  return scheme == "quellora" || scheme == "tambrix";
}

}  // namespace

std::vector<std::string> link_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (has_link_scheme(args[i])) links.push_back(args[i]);
  return links;
}

}  // namespace quellora
