/*
 * Pins down the vault file on disk: an envelope of version, nonce and ciphertext around a compact
 * JSON plaintext with sorted names. Files written by the vault are decrypted by the test support
 * helpers, and a file sealed by those helpers is read by the vault, so both directions are
 * covered.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "core/vault/secret_vault.h"
#include "support/temp_dir.h"
#include "vault_test_support.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Returns null after recording a failed open, so callers assert on the pointer first. EXPECT is
// used because ASSERT only works in functions that return void.
std::shared_ptr<SecretVault> fresh_vault(const fs::path& folder) {
  auto vault = load_secret_vault(folder);
  EXPECT_TRUE(vault.ok());
  return vault.ok() ? *vault : nullptr;
}

TEST(VaultFormat, FileDecryptsIndependentlyToTheSortedCompactPlaintext) {
  TempDir home;
  fs::path folder = home / "vault";
  auto vault = fresh_vault(folder);
  ASSERT_TRUE(vault);
  // Inserted out of order; byte order puts upper case before lower case and UTF-8 last.
  ASSERT_TRUE(vault_set(*vault, "\xc3\xa9t\xc3\xa9", "accent").ok());
  ASSERT_TRUE(vault_set(*vault, "device-token:dev_1", "line\n\"q\"\\").ok());
  ASSERT_TRUE(vault_set(*vault, "Device", "upper").ok());
  ASSERT_TRUE(vault_set(*vault, "browser-content-key:dev_1:web_a", "k").ok());

  auto plaintext = testing::decrypt_vault_folder(folder);
  ASSERT_TRUE(plaintext);
  // The first bytes 0x44, 0x62, 0x64 and 0xc3 give this order. Newline, quote and backslash are
  // escaped, while the accents stay raw UTF-8.
  EXPECT_EQ(*plaintext,
            "{\"entries\":{\"Device\":\"upper\",\"browser-content-key:dev_1:web_a\":\"k\","
            "\"device-token:dev_1\":\"line\\n\\\"q\\\"\\\\\",\"\xc3\xa9t\xc3\xa9\":\"accent\"}}");

  std::string envelope = read_file(folder / "secret-vault-v1.json");
  // 16 base64url characters carry 16 × 6 / 8 = 12 nonce bytes. Neither character set contains =,
  // so padding would not match.
  EXPECT_TRUE(std::regex_match(
      envelope,
      std::regex(R"(\{"version":1,"nonce":"[A-Za-z0-9_-]{16}","ciphertext":"[A-Za-z0-9_-]+"\})")))
      << envelope;
  auto body = testing::decode_b64url(nlohmann::json::parse(envelope)["ciphertext"]);
  ASSERT_TRUE(body);
  // The body is as long as the plaintext plus a 16-byte tag.
  EXPECT_EQ(body->size(), plaintext->size() + 16);
}

TEST(VaultFormat, EmptiedVaultHoldsTheEmptyEntriesObject) {
  TempDir home;
  fs::path folder = home / "vault";
  auto vault = fresh_vault(folder);
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault_set(*vault, "a", "1").ok());
  ASSERT_TRUE(clear_secret_vault(*vault).ok());
  EXPECT_EQ(testing::decrypt_vault_folder(folder), "{\"entries\":{}}");
  EXPECT_FALSE(vault_contains(*vault, "a"));
}

TEST(VaultFormat, EveryWriteUsesAFreshNonce) {
  TempDir home;
  fs::path folder = home / "vault";
  auto vault = fresh_vault(folder);
  ASSERT_TRUE(vault);
  // Equal values collapse in a set, so three writes must leave three elements in each.
  std::set<std::string> nonces, ciphertexts;
  for (int i = 0; i < 3; ++i) {
    // The same entries each time: only the nonce can make the files differ.
    ASSERT_TRUE(vault_set(*vault, "a", "1").ok());
    auto envelope = nlohmann::json::parse(read_file(folder / "secret-vault-v1.json"));
    nonces.insert(envelope["nonce"]);
    ciphertexts.insert(envelope["ciphertext"]);
    EXPECT_EQ(testing::decrypt_vault_folder(folder), "{\"entries\":{\"a\":\"1\"}}");
  }
  EXPECT_EQ(nonces.size(), 3u);
  EXPECT_EQ(ciphertexts.size(), 3u);
}

TEST(VaultFormat, AFileSealedByAnotherWriterWithTheSameKeyAndLabelIsRead) {
  TempDir home;
  fs::path folder = home / "vault";
  // This open is needed only for the key file it creates, which the next call reads.
  ASSERT_TRUE(fresh_vault(folder));
  testing::write_sealed_vault(folder, read_file(folder / "secret-vault-v1.key"),
                              R"({"entries":{"device-token:dev_1":"tok","x":"\u00e9"}})");
  auto vault = fresh_vault(folder);
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault_get(*vault, "device-token:dev_1"), "tok");
  EXPECT_EQ(vault_get(*vault, "x"), "\xc3\xa9");
}

}  // namespace
}  // namespace quellora
