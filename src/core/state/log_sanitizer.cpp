#include "core/state/log_sanitizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace quellora {
namespace {

constexpr std::array<std::string_view, 5> kMarkers = {"relay_device_token", "relay_e2ee_key",
                                                      "password", "authorization:", "bearer "};

constexpr std::array<std::string_view, 44> kAllowedCodes = {
    "autostart_failed",
    "browser_access_failed",
    "browser_authorizations_cleaned",
    "codex_path_invalid",
    "claude_path_invalid",
    "credential_access_failed",
    "desktop_login_completed",
    "diagnostic_hidden",
    "kimi_path_invalid",
    "language_failed",
    "open_web_failed",
    "pairing_completed",
    "pairing_failed",
    "relay_connected",
    "relay_credentials_missing",
    "browser_pairing_required",
    "relay_exited",
    "relay_legacy_process",
    "relay_reconnecting",
    "relay_sync_degraded",
    "relay_sync_recovered",
    "relay_start_failed",
    "relay_started",
    "relay_starting",
    "relay_stop_failed",
    "relay_stopped",
    "relay_stopping",
    "relay_unauthorized",
    "server_components_forbidden",
    "server_credentials_forbidden",
    "server_https_required",
    "server_url_invalid",
    "settings_invalid",
    "settings_save_failed",
    "settings_saved",
    "sign_in_failed",
    "sign_out_failed",
    "signed_out",
    "startup_failed",
    "unknown",
    "update_failed",
    "window_failed",
    "workspace_invalid",
    "workspace_picker_failed",
};

constexpr std::string_view kPrefix = "quellora:";

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence of exactly `bytes`; none when it is not one.
std::optional<char32_t> decode(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
  switch (bytes.size()) {
    case 1:
      if (b(0) < 0x80) return b(0);
      return std::nullopt;
    case 2:
      if (b(0) >= 0xC2 && b(0) <= 0xDF && cont(1)) return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
      return std::nullopt;
    case 3: {
      if ((b(0) & 0xF0) != 0xE0 || !cont(1) || !cont(2)) return std::nullopt;
      const char32_t c = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
      return c;
    }
    default:
      return std::nullopt;  // no white space lies beyond U+FFFF
  }
}

// Length of the white-space character that starts `text`, or 0.
std::size_t leading_space(std::string_view text) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    auto c = decode(text.substr(0, len));
    if (c) return is_unicode_whitespace(*c) ? len : 0;
  }
  return 0;
}

// Length of the white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    auto c = decode(text.substr(text.size() - len));
    if (c) return is_unicode_whitespace(*c) ? len : 0;
  }
  return 0;
}

bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string sanitize_log_message(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return {};

  std::string lowered(trimmed);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (std::string_view marker : kMarkers) {
    if (lowered.find(marker) != std::string::npos) return std::string(kDiagnosticHidden);
  }

  if (trimmed.starts_with(kPrefix)) {
    const std::string_view code = trimmed.substr(kPrefix.size());
    if (!code.empty() && std::all_of(code.begin(), code.end(), is_code_char) &&
        std::find(kAllowedCodes.begin(), kAllowedCodes.end(), code) != kAllowedCodes.end()) {
      return std::string(trimmed);
    }
  }
  return std::string(kDiagnosticHidden);
}

}  // namespace quellora
