/*
 * Holds the vault's entries in memory and writes each change to the encrypted file. The free
 * functions that alter a vault hand a small edit to change, which applies it to a copy and calls
 * persist_vault to turn that copy into JSON, seal it and replace the file. Reads, the existence
 * check included, copy a value out through get and never touch the disk.
 */
#include "core/vault/secret_vault.h"

#include <openssl/crypto.h>

#include "core/atomic_file.h"
#include "core/vault/vault_cipher.h"
#include "core/vault/vault_records.h"

namespace quellora {

Error vault_error() {
  return error_code("credential_access_failed");
}

SecretVault::SecretVault(std::filesystem::path vault_path, const VaultKey& key,
                         VaultEntries entries)
    : vault_path_(std::move(vault_path)), key_(key), entries_(std::move(entries)) {}

std::optional<std::string> SecretVault::get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

Status SecretVault::change(bool start_empty, const std::function<void(VaultEntries&)>& edit) {
  // std::mutex is not recursive, so an edit must not call get or change on the same vault. Readers
  // wait until the file write has ended.
  std::lock_guard lock(mutex_);
  VaultEntries next = start_empty ? VaultEntries{} : entries_;
  edit(next);
  Status written = persist_vault(vault_path_, key_, next);
  if (!written) return written;
  entries_ = std::move(next);
  return {};
}

std::optional<std::string> vault_get(const SecretVault& vault, std::string_view name) {
  return vault.get(name);
}

bool vault_contains(const SecretVault& vault, std::string_view name) {
  return vault.get(name).has_value();
}

Result<std::string> read_vault_entry(const SecretVault& vault, std::string_view name) {
  auto value = vault.get(name);
  if (!value) return vault_error();
  return std::move(*value);
}

Status vault_set(SecretVault& vault, std::string_view name, std::string_view value) {
  return vault.change(false, [&](VaultEntries& entries) {
    entries.insert_or_assign(std::string(name), std::string(value));
  });
}

Status remove_vault_entries(SecretVault& vault, const std::vector<std::string>& names) {
  return vault.change(false, [&](VaultEntries& entries) {
    for (const auto& name : names) entries.erase(name);
  });
}

Status clear_secret_vault(SecretVault& vault) {
  // The edit does nothing because the starting map is already empty. The result is a sealed file
  // with no entries, not a deleted file.
  return vault.change(true, [](VaultEntries&) {});
}

Status clear_secret_vault() {
  auto vault = secret_vault();
  if (!vault) return vault.error();
  return clear_secret_vault(**vault);
}

Status persist_vault(const std::filesystem::path& vault_path, const VaultKey& key,
                     const VaultEntries& entries) {
  auto plaintext = vault_plaintext_json(entries);
  if (!plaintext) return plaintext.error();
  auto sealed = seal_vault_plaintext(key, *plaintext);
  // Wiped before the result is checked, so this buffer of readable JSON is cleared whether sealing
  // worked or not.
  OPENSSL_cleanse(plaintext->data(), plaintext->size());
  if (!sealed) return sealed.error();

  AtomicWriteOptions options;
  options.mode = 0600;
  // "secret-vault-v1.json" is written through "secret-vault-v1.json.tmp".
  options.temp_path = std::filesystem::path(vault_path).replace_extension(".json.tmp");
  return write_file_atomically(vault_path, vault_envelope_json(*sealed), vault_error(), options);
}

}  // namespace quellora
