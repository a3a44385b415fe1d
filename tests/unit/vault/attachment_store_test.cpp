#include "core/vault/attachment_store.h"

#include <gtest/gtest.h>

#include "core/vault/base64url.h"
#include "core/vault/device_credentials.h"
#include "support/temp_dir.h"
#include "vault_test_support.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::kAccessFailed;

TEST(AttachmentStorePath, NamesTheDevicesFileInTheDataFolder) {
  auto path = attachment_store_path(fs::path("/data/app"), "dev_1");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, fs::path("/data/app/relay-attachments-dev_1.sqlite3"));
  auto unresolved = attachment_store_path(error_code("whatever"), "dev_1");
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error_text(), "quellora:startup_failed");
}

TEST(AttachmentStorePath, ExistsFollowsLinksAndCountsAnythingPresent) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_TRUE(path_exists(dir / "file"));
  EXPECT_TRUE(path_exists(dir / "folder"));
  EXPECT_TRUE(path_exists(dir / "link"));
  EXPECT_FALSE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "missing"));
  EXPECT_FALSE(path_exists(dir / "file/below"));
}

class AttachmentKey : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = load_secret_vault(folder_);
    ASSERT_TRUE(opened.ok());
    vault_ = *opened;
  }
  TempDir home_;
  fs::path folder_ = home_ / "vault";
  std::shared_ptr<SecretVault> vault_;
};

TEST_F(AttachmentKey, IsMadeOnceWhenNoStoreExistsAndKeptAfterwards) {
  auto first = attachment_store_key(*vault_, "dev_1", false);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 43u);
  EXPECT_TRUE(is_base64url_key32(*first));
  // Later calls, with the store now created, answer the same key, also after a reopen.
  EXPECT_EQ(*attachment_store_key(*vault_, "dev_1", false), *first);
  EXPECT_EQ(*attachment_store_key(*vault_, "dev_1", true), *first);
  auto reopened = load_secret_vault(folder_);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(*attachment_store_key(**reopened, "dev_1", true), *first);
  // Each device has its own.
  auto other = attachment_store_key(*vault_, "dev_2", false);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *first);
}

TEST_F(AttachmentKey, IsRefusedWhenTheStoreExistsWithoutAKey) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto key = attachment_store_key(*vault_, "dev_1", true);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error_text(), kAccessFailed);
  }
  EXPECT_FALSE(vault_contains(*vault_, "attachment-store-key:dev_1"));
  EXPECT_FALSE(fs::exists(folder_ / "secret-vault-v1.json"));
}

TEST_F(AttachmentKey, AStoredKeyThatIsNot32BytesIsRefusedAndKept) {
  for (const std::string& bad :
       {std::string("short"), std::string(43, 'A') + "=", std::string(44, 'A')}) {
    ASSERT_TRUE(vault_set(*vault_, "attachment-store-key:dev_1", bad).ok());
    std::string before = read_file(folder_ / "secret-vault-v1.json");
    for (bool store_exists : {false, true}) {
      auto key = attachment_store_key(*vault_, "dev_1", store_exists);
      ASSERT_FALSE(key.ok()) << bad;
      EXPECT_EQ(key.error_text(), kAccessFailed);
    }
    EXPECT_EQ(vault_get(*vault_, "attachment-store-key:dev_1"), bad);
    EXPECT_EQ(read_file(folder_ / "secret-vault-v1.json"), before);
  }
}

TEST_F(AttachmentKey, FailedStoreOfANewKeyFailsTheCall) {
  // A folder with content at the temporary path is never removed, so the write fails.
  fs::create_directories(folder_ / "secret-vault-v1.json.tmp" / "inside");
  auto key = attachment_store_key(*vault_, "dev_1", false);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error_text(), kAccessFailed);
  EXPECT_FALSE(vault_contains(*vault_, "attachment-store-key:dev_1"));
}

}  // namespace
}  // namespace quellora
