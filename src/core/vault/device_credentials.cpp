/*
 * Builds the vault entry names for a device's secrets and checks, reads, stores and removes those
 * entries. Each operation exists twice: the form that takes a vault does the work, and the form
 * without one fetches the process-wide vault, passes on its error if there is none, and calls the
 * first. Both forms get their names from the same helpers, so an entry is looked up under the name
 * it was stored under. Values are checked before the vault is changed.
 */
#include "core/vault/device_credentials.h"

#include "core/unicode_text.h"
#include "core/vault/base64url.h"

namespace quellora {
namespace {

// Joins prefix and id with a colon, so device "abc" has its token under "device-token:abc".
// Entries already stored are found by these names, so changing the format would orphan them.
std::string entry_name(std::string_view prefix, std::string_view device_id) {
  std::string name(prefix);
  name += ':';
  name += device_id;
  return name;
}

}  // namespace

// Anything but device_token falls to the second text. A new kind needs its own case here, in
// parse_secret_kind and in instance_secret_name.
std::string_view secret_kind_name(SecretKind kind) {
  return kind == SecretKind::device_token ? "device_token" : "e2ee_key";
}

std::optional<SecretKind> parse_secret_kind(std::string_view text) {
  if (text == "device_token") return SecretKind::device_token;
  if (text == "e2ee_key") return SecretKind::e2ee_key;
  return std::nullopt;
}

// The e2ee_key kind means the legacy per-device entry here, not the content keys kept per browser.
std::string instance_secret_name(SecretKind kind, std::string_view device_id) {
  return entry_name(kind == SecretKind::device_token ? kDeviceTokenPrefix : kLegacyE2eeKeyPrefix,
                    device_id);
}

std::string device_token_name(std::string_view device_id) {
  return entry_name(kDeviceTokenPrefix, device_id);
}

std::string attachment_store_key_name(std::string_view device_id) {
  return entry_name(kAttachmentStoreKeyPrefix, device_id);
}

std::string browser_content_key_name(std::string_view device_id, std::string_view browser_id) {
  std::string name = entry_name(kBrowserContentKeyPrefix, device_id);
  name += ':';
  name += browser_id;
  return name;
}

// An absent entry is a false flag, not an error. The e2ee_key flag is set when at least one listed
// browser has a content key; the legacy entry is not consulted, and an empty list leaves the flag
// false.
Result<SecretPresence> secret_presence(const SecretVault& vault, std::string_view device_id,
                                       const std::vector<std::string>& browser_ids) {
  SecretPresence presence;
  presence.device_token = vault_contains(vault, device_token_name(device_id));
  for (const auto& browser_id : browser_ids) {
    if (vault_contains(vault, browser_content_key_name(device_id, browser_id)))
      presence.e2ee_key = true;
  }
  return presence;
}

Result<std::string> read_device_token(const SecretVault& vault, std::string_view device_id) {
  return read_vault_entry(vault, device_token_name(device_id));
}

// Only the ends are trimmed, so white space inside a token is kept. A token of nothing but white
// space is refused before the vault is touched, which leaves an earlier token in place.
Status store_device_token(SecretVault& vault, std::string_view device_id, std::string_view token) {
  std::string_view trimmed = trim_unicode_white_space(token);
  if (trimmed.empty()) return vault_error();
  return vault_set(vault, device_token_name(device_id), trimmed);
}

Status store_browser_content_key(SecretVault& vault, std::string_view device_id,
                                 std::string_view browser_id, std::string_view key) {
  // The key is checked but not trimmed, so a trailing newline makes it fail.
  if (!is_base64url_key32(key)) return vault_error();
  return vault_set(vault, browser_content_key_name(device_id, browser_id), key);
}

Status remove_browser_content_key(SecretVault& vault, std::string_view device_id,
                                  std::string_view browser_id) {
  return remove_vault_entries(vault, {browser_content_key_name(device_id, browser_id)});
}

// For e2ee_key this removes the legacy entry alone; browser content keys go through
// remove_browser_content_key or remove_device_secrets.
Status remove_device_secret(SecretVault& vault, SecretKind kind, std::string_view device_id) {
  return remove_vault_entries(vault, {instance_secret_name(kind, device_id)});
}

// All names are gathered first and handed over in a single call, so the removal is one vault
// change and not a series that could stop halfway. Content keys of browsers missing from
// `browser_ids` stay in the vault, so the caller must pass the full list.
Status remove_device_secrets(SecretVault& vault, std::string_view device_id,
                             const std::vector<std::string>& browser_ids) {
  std::vector<std::string> names = {device_token_name(device_id),
                                    entry_name(kLegacyE2eeKeyPrefix, device_id),
                                    attachment_store_key_name(device_id)};
  for (const auto& browser_id : browser_ids)
    names.push_back(browser_content_key_name(device_id, browser_id));
  return remove_vault_entries(vault, names);
}

// The process-wide forms: the vault must have been opened; they never open it.

Result<SecretPresence> secret_presence(std::string_view device_id,
                                       const std::vector<std::string>& browser_ids) {
  // The result wraps a handle to the vault, hence the double dereference: one for the result, one
  // for the handle.
  auto vault = secret_vault();
  if (!vault) return vault.error();
  return secret_presence(**vault, device_id, browser_ids);
}

Result<std::string> read_device_token(std::string_view device_id) {
  auto vault = secret_vault();
  if (!vault) return vault.error();
  return read_device_token(**vault, device_id);
}

Status store_device_token(std::string_view device_id, std::string_view token) {
  auto vault = secret_vault();
  if (!vault) return vault.error();
  return store_device_token(**vault, device_id, token);
}

Status store_browser_content_key(std::string_view device_id, std::string_view browser_id,
                                 std::string_view key) {
  auto vault = secret_vault();
  if (!vault) return vault.error();
  return store_browser_content_key(**vault, device_id, browser_id, key);
}

Status remove_browser_content_key(std::string_view device_id, std::string_view browser_id) {
  auto vault = secret_vault();
  if (!vault) return vault.error();
  return remove_browser_content_key(**vault, device_id, browser_id);
}

Status remove_device_secret(SecretKind kind, std::string_view device_id) {
  auto vault = secret_vault();
  if (!vault) return vault.error();
  return remove_device_secret(**vault, kind, device_id);
}

Status remove_device_secrets(std::string_view device_id,
                             const std::vector<std::string>& browser_ids) {
  auto vault = secret_vault();
  if (!vault) return vault.error();
  return remove_device_secrets(**vault, device_id, browser_ids);
}

}  // namespace quellora
