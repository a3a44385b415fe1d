// The service's built-in origins, kept in one place.
#pragma once

#include <string_view>

namespace quellora {

// Every fresh settings record points here; the update endpoint is built on it as well.
inline constexpr std::string_view kOfficialServiceOrigin = "https://quellora.app";

// Where older releases pointed. Only ever compared, so that a stored record moves on.
inline constexpr std::string_view kLegacyOfficialServiceOrigin = "https://relay.quellora.app";

}  // namespace quellora
