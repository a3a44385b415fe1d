// The encrypted store of this computer's text secrets: one AES-256-GCM file and its raw key
// beside it. Opened once per process; reads come from memory, and every change is written to
// disk before it becomes visible. Every failure is "quellora:credential_access_failed".
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quellora {

inline constexpr std::string_view kVaultFileName = "secret-vault-v1.json";
inline constexpr std::string_view kVaultKeyFileName = "secret-vault-v1.key";

using VaultKey = std::array<unsigned char, 32>;
// Names ordered byte-wise (std::string compares as unsigned bytes).
using VaultEntries = std::map<std::string, std::string>;

Error vault_error();

class SecretVault {
 public:
  SecretVault(std::filesystem::path vault_path, const VaultKey& key, VaultEntries entries);
  SecretVault(const SecretVault&) = delete;
  SecretVault& operator=(const SecretVault&) = delete;

  const std::filesystem::path& vault_path() const { return vault_path_; }

  // A copy of one entry's value, read under the lock.
  std::optional<std::string> get(std::string_view name) const;

  // One change, with the lock held throughout: copy the entries (or start empty), edit the
  // copy, write it to disk, and only then install it. On failure memory keeps what the file
  // still holds.
  Status change(bool start_empty, const std::function<void(VaultEntries&)>& edit);

 private:
  const std::filesystem::path vault_path_;
  mutable std::mutex mutex_;  // guards key_ and entries_ across a whole change, write included
  const VaultKey key_;
  VaultEntries entries_;
};

// Opens (or creates) the process-wide vault once. Its folder is TAMBRIX_SECRET_VAULT_DIR in
// test mode (TAMBRIX_TEST_MODE exactly "1"), else `app_data_dir`. Succeeds at once when a vault
// is already open.
Status open_secret_vault(const Result<std::filesystem::path>& app_data_dir);

// The opened process-wide vault; never opens it.
Result<std::shared_ptr<SecretVault>> secret_vault();

// The folder the vault lives in, by the test-mode rule above.
Result<std::filesystem::path> secret_vault_dir(const Result<std::filesystem::path>& app_data_dir);

// Opens a vault in `folder` without installing it as the process-wide one (tests, and the
// open above).
Result<std::shared_ptr<SecretVault>> load_secret_vault(const std::filesystem::path& folder);

// Forgets the process-wide vault so that a test can open another one in the same process.
void reset_secret_vault_for_testing();

std::optional<std::string> vault_get(const SecretVault& vault, std::string_view name);
bool vault_contains(const SecretVault& vault, std::string_view name);
// An absent entry is an error.
Result<std::string> read_vault_entry(const SecretVault& vault, std::string_view name);

// Inserts or replaces one entry.
Status vault_set(SecretVault& vault, std::string_view name, std::string_view value);
// Removes each listed entry; absent names are skipped. The file is rewritten even when nothing
// was removed.
Status remove_vault_entries(SecretVault& vault, const std::vector<std::string>& names);
// Empties the given vault, or the process-wide one (which it never opens).
Status clear_secret_vault(SecretVault& vault);
Status clear_secret_vault();

// Encrypts `entries` under `key` with a fresh nonce and replaces the file at `vault_path`
// through its temporary sibling.
Status persist_vault(const std::filesystem::path& vault_path, const VaultKey& key,
                     const VaultEntries& entries);

}  // namespace quellora
