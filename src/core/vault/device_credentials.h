// The vault entries that hold this computer's credentials, named per device id and, for the
// clients' content keys, per client id. Each change is one vault change: on failure neither
// memory nor file moved. Every failure is "quellora:credential_access_failed". The overloads
// without a vault use the process-wide one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/vault/secret_vault.h"

namespace quellora {

inline constexpr std::string_view kDeviceTokenPrefix = "device-token";
inline constexpr std::string_view kLegacyE2eeKeyPrefix = "legacy-e2ee-key";
inline constexpr std::string_view kAttachmentStoreKeyPrefix = "attachment-store-key";
inline constexpr std::string_view kBrowserContentKeyPrefix = "browser-content-key";

// A per-device secret that can be removed on its own; JSON texts "device_token", "e2ee_key".
enum class SecretKind { device_token, e2ee_key };
std::string_view secret_kind_name(SecretKind kind);
// Only the exact texts are accepted.
std::optional<SecretKind> parse_secret_kind(std::string_view text);

// Which of this computer's secrets are present; paired when both are.
struct SecretPresence {
  bool device_token = false;
  bool e2ee_key = false;
  bool operator==(const SecretPresence&) const = default;
};

std::string instance_secret_name(SecretKind kind, std::string_view device_id);
std::string device_token_name(std::string_view device_id);
std::string attachment_store_key_name(std::string_view device_id);
std::string browser_content_key_name(std::string_view device_id, std::string_view browser_id);

Result<SecretPresence> secret_presence(const SecretVault& vault, std::string_view device_id,
                                       const std::vector<std::string>& browser_ids);
Result<SecretPresence> secret_presence(std::string_view device_id,
                                       const std::vector<std::string>& browser_ids);

// The stored token; an absent one is an error, never an empty text.
Result<std::string> read_device_token(const SecretVault& vault, std::string_view device_id);
Result<std::string> read_device_token(std::string_view device_id);

// Stores the token trimmed of Unicode white space at both ends; an empty result is refused.
Status store_device_token(SecretVault& vault, std::string_view device_id, std::string_view token);
Status store_device_token(std::string_view device_id, std::string_view token);

// The key is stored unchanged and must be base64url without padding of 32 bytes.
Status store_browser_content_key(SecretVault& vault, std::string_view device_id,
                                 std::string_view browser_id, std::string_view key);
Status store_browser_content_key(std::string_view device_id, std::string_view browser_id,
                                 std::string_view key);

Status remove_browser_content_key(SecretVault& vault, std::string_view device_id,
                                  std::string_view browser_id);
Status remove_browser_content_key(std::string_view device_id, std::string_view browser_id);

Status remove_device_secret(SecretVault& vault, SecretKind kind, std::string_view device_id);
Status remove_device_secret(SecretKind kind, std::string_view device_id);

// Removes the device's token, legacy key, attachment-store key and the content key of each
// listed client in one change.
Status remove_device_secrets(SecretVault& vault, std::string_view device_id,
                             const std::vector<std::string>& browser_ids);
Status remove_device_secrets(std::string_view device_id,
                             const std::vector<std::string>& browser_ids);

}  // namespace quellora
