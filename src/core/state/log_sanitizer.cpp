/*
 * Trims a message and tests it twice: a marker anywhere in it, in upper or lower case, hides it at
 * once, and otherwise it must be the prefix followed by exactly one listed code. Text that fails
 * either test is replaced whole, not cut, so no fragment of it remains. Blank text comes back
 * empty, which push_log takes as nothing to log.
 */
#include "core/state/log_sanitizer.h"

#include <algorithm>
#include <array>

#include "core/unicode_text.h"

namespace quellora {
namespace {

// Keep these in lower case: they are searched for in the lowered copy of the message.
constexpr std::array<std::string_view, 5> kMarkers = {"relay_device_token", "relay_e2ee_key",
                                                      "password", "authorization:", "bearer "};

// A code not listed here is logged as the hidden diagnostic, so add a new one together with the
// array's size.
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

bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string sanitize_log_message(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return {};

  std::string lowered(trimmed);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (std::string_view marker : kMarkers) {
    if (lowered.find(marker) != std::string::npos) return std::string(kDiagnosticHidden);
  }

  // This compares the original text, not the lowered copy: "quellora:settings_saved" passes, while
  // "Quellora:settings_saved" and "quellora:settings_saved: x" are hidden.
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
