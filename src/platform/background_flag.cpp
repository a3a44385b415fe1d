/*
 * Compares whole strings, so an argument such as "--background=1" does not match.
 */
#include "platform/background_flag.h"

#include <algorithm>

namespace quellora {

bool has_background_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kBackgroundArgument) != args.end();
}

}  // namespace quellora
