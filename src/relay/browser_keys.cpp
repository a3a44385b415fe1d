#include "relay/browser_keys.h"

#include <nlohmann/json.hpp>

#include "core/vault/device_credentials.h"
#include "core/vault/secret_vault.h"

namespace quellora {

Result<std::string> browser_keys_json(const std::vector<BrowserKeyEntry>& entries) {
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const BrowserKeyEntry& entry : entries)
    keys.push_back({{"browser_id", entry.browser_id}, {"e2ee_key", entry.e2ee_key}});
  try {
    return keys.dump();
  } catch (const std::exception&) {
    return error_code("browser_access_failed");
  }
}

Status check_browser_keys_room(const RelayConfig& config, std::string_view browser_id,
                               std::string_view e2ee_key) {
  auto vault = secret_vault();
  if (!vault) return vault.error();
  std::vector<BrowserKeyEntry> entries;
  entries.reserve(config.browser_ids.size() + 1);
  for (const std::string& id : config.browser_ids) {
    auto key = read_vault_entry(**vault, browser_content_key_name(config.device_id, id));
    // A key that cannot be read stops the Relay's start on its own, with its own error;
    // here it counts as long as the new one.
    entries.push_back({id, key ? std::move(*key) : std::string(e2ee_key)});
  }
  entries.push_back({std::string(browser_id), std::string(e2ee_key)});
  const Result<std::string> value = browser_keys_json(entries);
  if (!value) return value.error();
  if (kBrowserKeysVariable.size() + 1 + value->size() + 1 > kMaxEnvironmentString)
    return error_code("browser_limit_reached");
  return {};
}

}  // namespace quellora
