// The filter every log message passes before it is stored: only an exact known
// "quellora:<code>" survives, so no path, key, token or free error text reaches the window.
#pragma once

#include <string>
#include <string_view>

namespace quellora {

inline constexpr std::string_view kDiagnosticHidden = "quellora:diagnostic_hidden";

// The message trimmed of Unicode white space when it is an allowed code; empty when nothing
// but white space was given; otherwise "quellora:diagnostic_hidden".
std::string sanitize_log_message(std::string_view text);

}  // namespace quellora
