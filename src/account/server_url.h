// Which texts name an acceptable service origin, and that origin.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

// The origin ("scheme://host[:port]", no trailing "/") of an https URL, or of an http URL to a
// loopback host, with no credentials, no path beyond "/", no query and no fragment. Errors:
// "quellora:server_url_invalid", "quellora:server_https_required",
// "quellora:server_credentials_forbidden", "quellora:server_components_forbidden".
Result<std::string> normalize_server_url(std::string_view text);

}  // namespace quellora
