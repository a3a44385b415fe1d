// The two JSON records of the vault file: the envelope on disk and the plaintext inside it.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/vault/secret_vault.h"
#include "core/vault/vault_cipher.h"

namespace quellora {

// {"entries":{...}} compact, names ascending byte-wise.
Result<std::string> vault_plaintext_json(const VaultEntries& entries);
// Exactly one JSON object with one `entries` object of strings; other members are ignored, a
// repeated member is refused, a repeated name inside `entries` keeps its last value.
Result<VaultEntries> parse_vault_plaintext(std::string_view text);

// {"version":1,"nonce":"...","ciphertext":"..."} compact, in that order.
std::string vault_envelope_json(const SealedVault& sealed);
// Requires version 1 (an integer below 256), a 12-byte nonce and strict base64url texts.
Result<SealedVault> parse_vault_envelope(std::string_view text);

}  // namespace quellora
