/*
 * Names a device's attachment store file and supplies the key that belongs to it. Callers find out
 * first whether the file exists and pass the answer in, because it decides whether a missing key
 * may be created.
 */
#include "core/vault/attachment_store.h"

#include <openssl/crypto.h>

#include <system_error>

#include "core/vault/base64url.h"
#include "core/vault/device_credentials.h"
#include "core/vault/vault_cipher.h"

namespace quellora {

Result<std::filesystem::path> attachment_store_path(
    const Result<std::filesystem::path>& app_data_dir, std::string_view device_id) {
  if (!app_data_dir) return error_code("startup_failed");
  return *app_data_dir / ("relay-attachments-" + std::string(device_id) + ".sqlite3");
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

Result<std::string> attachment_store_key(SecretVault& vault, std::string_view device_id,
                                         bool store_exists) {
  std::string name = attachment_store_key_name(device_id);
  if (auto stored = vault_get(vault, name)) {
    // A malformed entry is refused and left in place, not replaced by a new key.
    if (!is_base64url_key32(*stored)) return vault_error();
    return std::move(*stored);
  }
  // A fresh key beside an existing store would make its contents unreadable.
  if (store_exists) return vault_error();

  unsigned char bytes[32];
  if (!random_bytes(bytes, sizeof bytes)) return vault_error();
  std::string key = base64url_encode(bytes);
  // Unlike a plain memset, this wipe is not optimised away.
  OPENSSL_cleanse(bytes, sizeof bytes);
  // The key is returned only once the vault has taken it, so no store is written under a key that
  // was never saved.
  Status stored = vault_set(vault, name, key);
  if (!stored) return stored.error();
  return key;
}

Result<std::string> attachment_store_key(std::string_view device_id, bool store_exists) {
  auto vault = secret_vault();
  if (!vault) return vault.error();
  return attachment_store_key(**vault, device_id, store_exists);
}

}  // namespace quellora
