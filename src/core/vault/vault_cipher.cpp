/*
 * Seals and opens the vault text with AES-256-GCM through OpenSSL's EVP calls, and supplies random
 * bytes for nonces and keys. Both directions set the cipher, the nonce length, the key with the
 * nonce and the label, in that order, before the body. Sealing reads the tag after the body;
 * opening hands it over before the body and has it checked at the end. The label is authenticated
 * but not stored, so both directions must feed the same bytes.
 */
#include "core/vault/vault_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace quellora {
namespace {

// AES-GCM cannot encrypt more than 2^36 - 32 bytes under one nonce.
constexpr std::uint64_t kMaxGcmBody = (std::uint64_t{1} << 36) - 32;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() {
  return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* label_bytes() {
  return reinterpret_cast<const unsigned char*>(kVaultAssociatedData.data());
}

// EVP lengths are ints; the body is fed in pieces that fit.
template <class Update>
bool feed(Update update, EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
          std::size_t size, std::size_t& written) {
  while (size > 0) {
    // A body of 3221225472 bytes goes through in four calls: three of 1073741823 bytes and a last
    // one of 3.
    int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX / 2));
    int n = 0;
    if (update(ctx, out + written, &n, in, chunk) != 1) return false;
    written += static_cast<std::size_t>(n);
    in += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
  return true;
}

}  // namespace

bool random_bytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
  return true;
}

Result<SealedVault> seal_vault_plaintext(const VaultKey& key, std::string_view plaintext) {
  if (plaintext.size() > kMaxGcmBody) return vault_error();
  SealedVault sealed;
  sealed.nonce.resize(kVaultNonceSize);
  if (!random_bytes(sealed.nonce.data(), sealed.nonce.size())) return vault_error();

  auto ctx = new_context();
  if (!ctx) return vault_error();
  int n = 0;
  // The nonce length has to be set before the nonce is loaded. The null output pointer marks the
  // label as associated data, which must come before any of the body.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kVaultNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, label_bytes(),
                        static_cast<int>(kVaultAssociatedData.size())) != 1)
    return vault_error();

  sealed.ciphertext.resize(plaintext.size() + kVaultTagSize);
  std::size_t written = 0;
  if (!feed(EVP_EncryptUpdate, ctx.get(), sealed.ciphertext.data(),
            reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(), written))
    return vault_error();
  if (EVP_EncryptFinal_ex(ctx.get(), sealed.ciphertext.data() + written, &n) != 1)
    return vault_error();
  written += static_cast<std::size_t>(n);
  // GCM adds no padding, so the body keeps its length and the tag lands right behind it: 100 bytes
  // of plaintext fill a 116-byte buffer with the tag at offset 100.
  if (written != plaintext.size()) return vault_error();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kVaultTagSize,
                          sealed.ciphertext.data() + written) != 1)
    return vault_error();
  return sealed;
}

Result<std::string> open_sealed_vault(const VaultKey& key, const SealedVault& sealed) {
  if (sealed.nonce.size() != kVaultNonceSize) return vault_error();
  // Keeps the subtraction below from wrapping around. Exactly 16 bytes is allowed here and means
  // an empty body.
  if (sealed.ciphertext.size() < kVaultTagSize) return vault_error();
  std::size_t body = sealed.ciphertext.size() - kVaultTagSize;
  if (body > kMaxGcmBody) return vault_error();

  auto ctx = new_context();
  if (!ctx) return vault_error();
  int n = 0;
  // EVP_aes_256_gcm wants the tag as a mutable buffer.
  std::vector<unsigned char> tag(sealed.ciphertext.end() - kVaultTagSize, sealed.ciphertext.end());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kVaultNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, label_bytes(),
                        static_cast<int>(kVaultAssociatedData.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kVaultTagSize, tag.data()) != 1)
    return vault_error();

  std::string plaintext(body, '\0');
  std::size_t written = 0;
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  bool ok = feed(EVP_DecryptUpdate, ctx.get(), out, sealed.ciphertext.data(), body, written);
  // The final step compares the tag in constant time; nothing decrypted is kept on a mismatch.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), out + written, &n) == 1;
  if (!ok) {
    // The body is decrypted before the tag is checked, so on failure the buffer may already hold
    // text that was never authenticated.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return vault_error();
  }
  return plaintext;
}

}  // namespace quellora
