// The desktop-login link that the browser may open after a desktop sign-in: it only brings the
// window forward, so it is checked strictly and carries nothing that is acted upon.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellora {

// quellora:// or tambrix:// (any letter case), host exactly "desktop-login-complete", no port,
// and a query of exactly one pair `request` holding a desktop-login request id.
bool is_desktop_login_link(std::string_view url);

// The query read as application/x-www-form-urlencoded pairs: split at '&', empty pieces
// skipped, each split at its first '=', '+' read as a space, percent escapes decoded.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);

}  // namespace quellora
