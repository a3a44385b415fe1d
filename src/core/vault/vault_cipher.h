// AES-256-GCM of the vault file: 96-bit nonce, 128-bit tag appended to the ciphertext, and a
// fixed associated-data label that ties the file to this vault format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/vault/secret_vault.h"

namespace quellora {

// Exactly 32 ASCII bytes; never changes, or existing vaults become unreadable.
inline constexpr std::string_view kVaultAssociatedData = "quellora-desktop-secret-vault-v1";
static_assert(kVaultAssociatedData.size() == 32);

inline constexpr std::size_t kVaultNonceSize = 12;
inline constexpr std::size_t kVaultTagSize = 16;

struct SealedVault {
  std::vector<unsigned char> nonce;       // 12 bytes, fresh for every write
  std::vector<unsigned char> ciphertext;  // ciphertext followed by the tag
};

// Fills `out` from the operating system's secure random source.
bool random_bytes(unsigned char* out, std::size_t size);

Result<SealedVault> seal_vault_plaintext(const VaultKey& key, std::string_view plaintext);
// Fails unless the tag authenticates the ciphertext under `key`, `nonce` and the label.
Result<std::string> open_sealed_vault(const VaultKey& key, const SealedVault& sealed);

}  // namespace quellora
