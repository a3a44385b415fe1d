/*
 * Checks the textual forms of ids, tokens and accounts, and makes placeholder device ids. The
 * fixed forms go through has_form, which wants an exact length, a prefix and one character class
 * for the rest; e-mail addresses and account names follow rules of their own. No state is kept
 * between calls.
 */
#include "core/identifiers.h"

#include <cstdio>

#include "core/unicode_text.h"

namespace quellora {
namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_url_safe_char(unsigned char c) {
  return is_ascii_alnum(c) || c == '-' || c == '_';
}

template <class CharClass>
bool has_form(std::string_view text, std::string_view prefix, std::size_t body_length,
              CharClass in_class) {
  // Testing the length first keeps both substr calls in range and leaves exactly body_length bytes
  // for the loop. A device id must have 4 + 32 = 36 bytes.
  if (text.size() != prefix.size() + body_length) return false;
  if (text.substr(0, prefix.size()) != prefix) return false;
  for (unsigned char c : text.substr(prefix.size())) {
    if (!in_class(c)) return false;
  }
  return true;
}

}  // namespace

bool is_device_id(std::string_view text) {
  return has_form(text, "dev_", 32, is_hex_digit);
}

bool is_browser_id(std::string_view text) {
  return has_form(text, "web_", 32, is_hex_digit);
}

bool is_lower_case_browser_id(std::string_view text) {
  return has_form(text, "web_", 32,
                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_pairing_id(std::string_view text) {
  return has_form(text, "pair_", 43, is_url_safe_char);
}

bool is_desktop_login_request_id(std::string_view text) {
  return has_form(text, "dlogin_", 43, is_url_safe_char);
}

bool is_url_safe_token(std::string_view text) {
  return has_form(text, "", 43, is_url_safe_char);
}

bool is_safe_name(std::string_view text) {
  for (unsigned char c : text) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_email_address(std::string_view text) {
  if (text.empty() || text.size() > 320) return false;
  if (contains_unicode_white_space(text)) return false;
  std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = text.substr(at + 1);
  return !domain.empty() && domain.find('.') != std::string_view::npos &&
         domain.find('@') == std::string_view::npos;
}

bool is_valid_account(std::string_view text) {
  if (is_email_address(text)) return true;
  // The length is bounded here because is_safe_name accepts text of any length, even none.
  return text.size() >= 3 && text.size() <= 64 && is_safe_name(text);
}

Error pairing_failed_error(const std::string& /*step_error*/,
                           const std::optional<std::string>& /*rollback_error*/) {
  return error_code("pairing_failed");
}

std::string placeholder_device_id(std::uint64_t random) {
  // Room for 16 digits and the terminator. The format pads with zeros, so 255 gives
  // mac_00000000000000ff.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return std::string(kPlaceholderDeviceIdPrefix) + digits;
}

}  // namespace quellora
