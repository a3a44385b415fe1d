// The textual forms of the ids, tokens and accounts that reach the host from the window, a
// link or the service. Every check is pure and works on bytes: a non-ASCII byte never passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

// "dev_" + 32 hexadecimal digits (either case).
bool is_device_id(std::string_view text);
// "web_" + 32 hexadecimal digits (either case): a paired phone or browser.
bool is_browser_id(std::string_view text);
// The same with lower-case digits only: the only form the Relay accepts for a client it serves.
bool is_lower_case_browser_id(std::string_view text);
// "pair_" + 43 base64url characters.
bool is_pairing_id(std::string_view text);
// "dlogin_" + 43 base64url characters.
bool is_desktop_login_request_id(std::string_view text);
// 43 base64url characters (unpadded 32 bytes): tokens, content keys, confirmation values.
bool is_url_safe_token(std::string_view text);

// Every byte an ASCII letter, a digit, '.', '_' or '-' (an empty text passes; length is the
// caller's business).
bool is_safe_name(std::string_view text);

// 1 to 320 bytes, no white space, a non-empty local part, one '@', and a domain with a dot.
bool is_email_address(std::string_view text);

// An e-mail address, or a plain account name of 3 to 64 safe-name bytes.
bool is_valid_account(std::string_view text);

// A rolled-back first pairing answers one code whatever the failed step or the rollback said.
Error pairing_failed_error(const std::string& step_error,
                           const std::optional<std::string>& rollback_error);

// A fresh settings record carries "mac_" + 16 lower-case hexadecimal digits until the service
// issues a real device id; it is deliberately not of the service's form.
inline constexpr std::string_view kPlaceholderDeviceIdPrefix = "mac_";
std::string placeholder_device_id(std::uint64_t random);

}  // namespace quellora
