// Minisign signatures, verified with libsodium's Ed25519. A public-key file holds an untrusted
// comment line and a base64 line of "Ed", an 8-byte key id and the 32-byte key. A signature
// file holds an untrusted comment line; a base64 line of "Ed" (the file signed as it is) or
// "ED" (its BLAKE2b-512 digest signed), the key id and the 64-byte signature; a trusted
// comment line; and the base64 global signature over the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the BLAKE2b-512 digest of the file was signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The public key from the text of a public-key file, or from its standard base64 encoding
// (the form the configuration holds); a single base64 key line is accepted as well.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks `signature` over `content` with `key`: same key id, a valid signature of the content
// (or of its digest) and a valid global signature, which binds the trusted comment. Answers
// the trusted comment, which can be relied on only after this succeeded.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                                    std::string_view content);

}  // namespace quellora
