// RELAY_BROWSER_KEYS, the paired clients' content keys as the Relay reads them from its
// environment, and whether one more client still fits in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/relay_config.h"
#include "core/result.h"

namespace quellora {

inline constexpr std::string_view kBrowserKeysVariable = "RELAY_BROWSER_KEYS";
// Linux refuses to start a program with an environment string ("NAME=value" and its NUL byte)
// longer than 32 pages.
inline constexpr std::size_t kMaxEnvironmentString = std::size_t{32} * 4096;

struct BrowserKeyEntry {
  std::string browser_id;
  std::string e2ee_key;
};

// The variable's value: a compact JSON array of {"browser_id", "e2ee_key"} in the given order.
// Fails with "quellora:browser_access_failed" when it cannot be written.
Result<std::string> browser_keys_json(const std::vector<BrowserKeyEntry>& entries);

// Whether the Relay can still be started once `browser_id` with `e2ee_key` joins the clients of
// `config`, whose keys are read from the secret vault. Fails with
// "quellora:browser_limit_reached" when the variable would pass the limit, or with the vault's
// error when the vault cannot be opened.
Status check_browser_keys_room(const RelayConfig& config, std::string_view browser_id,
                               std::string_view e2ee_key);

}  // namespace quellora
