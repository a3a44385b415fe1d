#include "core/vault/device_credentials.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "vault_test_support.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

using testing::kAccessFailed;
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // bytes 0..31

class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = load_secret_vault(folder_);
    ASSERT_TRUE(opened.ok());
    vault_ = *opened;
    // Something on disk so that "untouched" can be checked byte for byte.
    ASSERT_TRUE(vault_set(*vault_, "device-token:dev_1", "old").ok());
  }
  std::string file() const { return read_file(folder_ / "secret-vault-v1.json"); }
  nlohmann::json entries() const {
    return nlohmann::json::parse(*testing::decrypt_vault_folder(folder_))["entries"];
  }

  TempDir home_;
  fs::path folder_ = home_ / "vault";
  std::shared_ptr<SecretVault> vault_;
};

TEST(SecretKindNames, OnlyTheExactTextsAreKinds) {
  EXPECT_EQ(parse_secret_kind("device_token"), SecretKind::device_token);
  EXPECT_EQ(parse_secret_kind("e2ee_key"), SecretKind::e2ee_key);
  for (const char* text : {"DEVICE_TOKEN", "E2ee_key", "device-token", "e2ee_key ", "", "token"})
    EXPECT_EQ(parse_secret_kind(text), std::nullopt) << text;
  for (auto kind : {SecretKind::device_token, SecretKind::e2ee_key})
    EXPECT_EQ(parse_secret_kind(secret_kind_name(kind)), kind);
  EXPECT_EQ(instance_secret_name(SecretKind::device_token, "dev_1"), "device-token:dev_1");
  EXPECT_EQ(instance_secret_name(SecretKind::e2ee_key, "dev_1"), "legacy-e2ee-key:dev_1");
  EXPECT_EQ(browser_content_key_name("dev_1", "web_a"), "browser-content-key:dev_1:web_a");
  EXPECT_EQ(attachment_store_key_name("dev_1"), "attachment-store-key:dev_1");
}

TEST_F(Credentials, DeviceTokenIsStoredTrimmedAndReadBack) {
  for (const char* token : {"tok", "  tok  ", "\ttok\r\n", "\v\ftok ",
                            // Unicode white space: no-break, ideographic, line separator, NEL
                            "\u00A0tok\u3000", "\u2028\u202Ftok\u0085", "\u2003tok\u205F"}) {
    ASSERT_TRUE(store_device_token(*vault_, "dev_1", token).ok()) << token;
    EXPECT_EQ(*read_device_token(*vault_, "dev_1"), "tok");
    EXPECT_EQ(entries()["device-token:dev_1"], "tok");
  }
  // Inner white space is the token's own; a zero-width space is not white space.
  ASSERT_TRUE(store_device_token(*vault_, "dev_1", " a\u00A0b ").ok());
  EXPECT_EQ(*read_device_token(*vault_, "dev_1"), "a\u00A0b");
  ASSERT_TRUE(store_device_token(*vault_, "dev_1", "\u200Btok\u200B").ok());
  EXPECT_EQ(*read_device_token(*vault_, "dev_1"), "\u200Btok\u200B");
}

TEST_F(Credentials, EmptyDeviceTokenIsRefusedWithoutTouchingTheVault) {
  std::string before = file();
  for (const char* token : {"", " ", "\t\n \r", "\u00A0", "\u3000 \u2029", "\u1680\u200A"}) {
    Status stored = store_device_token(*vault_, "dev_1", token);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error_text(), kAccessFailed);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(*read_device_token(*vault_, "dev_1"), "old");
  }
}

TEST_F(Credentials, AbsentDeviceTokenIsAnErrorNeverAnEmptyText) {
  EXPECT_EQ(read_device_token(*vault_, "dev_2").error_text(), kAccessFailed);
  ASSERT_TRUE(remove_device_secret(*vault_, SecretKind::device_token, "dev_1").ok());
  EXPECT_EQ(read_device_token(*vault_, "dev_1").error_text(), kAccessFailed);
}

TEST_F(Credentials, ContentKeyIsStoredUnchangedOnlyWhenItIs32BytesOfBase64Url) {
  ASSERT_TRUE(store_browser_content_key(*vault_, "dev_1", "web_a", kKey).ok());
  EXPECT_EQ(entries()["browser-content-key:dev_1:web_a"], kKey);

  std::string before = file();
  std::string last = kKey.substr(0, 42);
  const std::string refused[] = {
      kKey + "A",          // 44 characters
      kKey + "=",          // padding
      kKey + " ",          // trailing blank (never trimmed)
      " " + kKey,          // leading blank
      last + "B",          // non-zero leftover bits
      kKey.substr(0, 42),  // 31 bytes
      last + "+",          // standard alphabet
      "",
  };
  for (const auto& key : refused) {
    Status stored = store_browser_content_key(*vault_, "dev_1", "web_b", key);
    ASSERT_FALSE(stored.ok()) << key;
    EXPECT_EQ(stored.error_text(), kAccessFailed);
    EXPECT_EQ(file(), before) << key;
    EXPECT_FALSE(vault_contains(*vault_, "browser-content-key:dev_1:web_b"));
  }
}

TEST_F(Credentials, PresenceNeedsTheTokenAndAKeyOfAListedClient) {
  ASSERT_TRUE(store_browser_content_key(*vault_, "dev_1", "web_b", kKey).ok());
  ASSERT_TRUE(store_browser_content_key(*vault_, "dev_2", "web_a", kKey).ok());
  ASSERT_TRUE(vault_set(*vault_, "legacy-e2ee-key:dev_3", "legacy").ok());
  ASSERT_TRUE(vault_set(*vault_, "attachment-store-key:dev_3", kKey).ok());
  struct Case {
    std::string device;
    std::vector<std::string> clients;
    SecretPresence expected;
  };
  const Case cases[] = {
      {"dev_1", {}, {true, false}},  // other clients' keys do not count
      {"dev_1", {"web_a"}, {true, false}},
      {"dev_1", {"web_a", "web_b"}, {true, true}},
      {"dev_1", {"web_b", "web_a"}, {true, true}},
      {"dev_2", {"web_a"}, {false, true}},
      {"dev_2", {"web_b"}, {false, false}},
      {"dev_3", {"web_a"}, {false, false}},  // legacy and attachment keys play no part
      {"DEV_1", {"web_b"}, {false, false}},  // names are exact
  };
  for (const auto& c : cases) {
    auto presence = secret_presence(*vault_, c.device, c.clients);
    ASSERT_TRUE(presence.ok());
    EXPECT_EQ(*presence, c.expected) << c.device << " " << c.clients.size();
  }
}

TEST_F(Credentials, SingleRemovalsTakeOnlyTheirOwnEntry) {
  ASSERT_TRUE(vault_set(*vault_, "legacy-e2ee-key:dev_1", "legacy").ok());
  ASSERT_TRUE(store_browser_content_key(*vault_, "dev_1", "web_a", kKey).ok());
  ASSERT_TRUE(store_browser_content_key(*vault_, "dev_1", "web_b", kKey).ok());

  ASSERT_TRUE(remove_device_secret(*vault_, SecretKind::e2ee_key, "dev_1").ok());
  EXPECT_EQ(entries(), nlohmann::json({{"browser-content-key:dev_1:web_a", kKey},
                                       {"browser-content-key:dev_1:web_b", kKey},
                                       {"device-token:dev_1", "old"}}));
  ASSERT_TRUE(remove_browser_content_key(*vault_, "dev_1", "web_a").ok());
  ASSERT_TRUE(remove_device_secret(*vault_, SecretKind::device_token, "dev_1").ok());
  EXPECT_EQ(entries(), nlohmann::json({{"browser-content-key:dev_1:web_b", kKey}}));
}

TEST_F(Credentials, RemovingADevicesSecretsSparesOtherDevicesAndUnlistedClients) {
  for (std::string device : {"dev_1", "dev_2"}) {
    ASSERT_TRUE(store_device_token(*vault_, device, "tok").ok());
    ASSERT_TRUE(vault_set(*vault_, "legacy-e2ee-key:" + device, "legacy").ok());
    ASSERT_TRUE(vault_set(*vault_, "attachment-store-key:" + device, kKey).ok());
    for (std::string client : {"web_a", "web_b"})
      ASSERT_TRUE(store_browser_content_key(*vault_, device, client, kKey).ok());
  }
  ASSERT_TRUE(remove_device_secrets(*vault_, "dev_1", {"web_a"}).ok());
  EXPECT_EQ(entries(), nlohmann::json({{"attachment-store-key:dev_2", kKey},
                                       {"browser-content-key:dev_1:web_b", kKey},
                                       {"browser-content-key:dev_2:web_a", kKey},
                                       {"browser-content-key:dev_2:web_b", kKey},
                                       {"device-token:dev_2", "tok"},
                                       {"legacy-e2ee-key:dev_2", "legacy"}}));

  ASSERT_TRUE(remove_device_secrets(*vault_, "dev_2", {}).ok());
  EXPECT_EQ(entries(), nlohmann::json({{"browser-content-key:dev_1:web_b", kKey},
                                       {"browser-content-key:dev_2:web_a", kKey},
                                       {"browser-content-key:dev_2:web_b", kKey}}));

  std::string before = file();
  ASSERT_TRUE(remove_device_secrets(*vault_, "dev_9", {"web_a"}).ok());
  EXPECT_NE(file(), before);  // rewritten with a new nonce
  EXPECT_EQ(entries().size(), 3u);
}

class UnopenedVault : public ::testing::Test {
 protected:
  void SetUp() override { reset_secret_vault_for_testing(); }
};

TEST_F(UnopenedVault, EveryCredentialOperationFailsWithoutOpeningIt) {
  const std::function<std::string()> operations[] = {
      [] { return secret_presence("dev_1", {"web_a"}).error_text(); },
      [] { return read_device_token("dev_1").error_text(); },
      [] { return store_device_token("dev_1", "tok").error_text(); },
      [] { return store_browser_content_key("dev_1", "web_a", kKey).error_text(); },
      [] { return remove_browser_content_key("dev_1", "web_a").error_text(); },
      [] { return remove_device_secret(SecretKind::device_token, "dev_1").error_text(); },
      [] { return remove_device_secrets("dev_1", {}).error_text(); },
      [] { return clear_secret_vault().error_text(); },
  };
  for (const auto& operation : operations) EXPECT_EQ(operation(), kAccessFailed);
}

TEST_F(UnopenedVault, ProcessWideFormsWorkOnTheOpenedVault) {
  TempDir home;
  testing::ScopedEnv env;
  env.set("TAMBRIX_TEST_MODE", "1");
  env.set("TAMBRIX_SECRET_VAULT_DIR", (home / "vault").string());
  ASSERT_TRUE(open_secret_vault(error_code("startup_failed")).ok());

  ASSERT_TRUE(store_device_token("dev_1", " tok ").ok());
  ASSERT_TRUE(store_browser_content_key("dev_1", "web_a", kKey).ok());
  EXPECT_EQ(*read_device_token("dev_1"), "tok");
  EXPECT_EQ(*secret_presence("dev_1", {"web_a"}), (SecretPresence{true, true}));
  ASSERT_TRUE(remove_browser_content_key("dev_1", "web_a").ok());
  EXPECT_EQ(*secret_presence("dev_1", {"web_a"}), (SecretPresence{true, false}));
  ASSERT_TRUE(remove_device_secret(SecretKind::device_token, "dev_1").ok());
  EXPECT_EQ(*secret_presence("dev_1", {"web_a"}), (SecretPresence{false, false}));
  ASSERT_TRUE(store_device_token("dev_1", "tok").ok());
  ASSERT_TRUE(remove_device_secrets("dev_1", {}).ok());
  EXPECT_FALSE(read_device_token("dev_1").ok());
  reset_secret_vault_for_testing();
}

}  // namespace
}  // namespace quellora
