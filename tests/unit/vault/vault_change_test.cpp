/*
 * Checks what a change to an open vault does to its entries in memory and to the file on disk,
 * both when it succeeds and when it fails. Most tests open a vault in a fresh temporary folder,
 * make the change, and then compare memory, raw file bytes and decrypted plaintext. Where an
 * obstacle is needed it is placed after the open, so that the failure belongs to the change and
 * not to the open. The last test uses the process-wide vault and therefore resets it before and
 * after.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/vault/secret_vault.h"
#include "support/temp_dir.h"
#include "vault_test_support.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::kAccessFailed;

// Reads the file anew on each call, so two calls around a change show whether it was sealed again,
// even if the entries stayed the same.
std::string nonce_of(const fs::path& folder) {
  return nlohmann::json::parse(read_file(folder / "secret-vault-v1.json"))["nonce"];
}

// A vault opened in `folder` whose file holds the one entry a=1.
Result<std::shared_ptr<SecretVault>> open_with_one_entry(const fs::path& folder) {
  auto vault = load_secret_vault(folder);
  if (!vault.ok()) return vault;
  // The error turns into a failed Result, so callers see a failed first write just like a failed
  // open.
  if (Status set = vault_set(**vault, "a", "1"); !set.ok()) return set.error();
  return vault;
}

// Each change kind must fail as a whole: memory keeps what the unchanged file holds.
std::string check_failed_changes_keep_memory_and_file(SecretVault& vault, const fs::path& folder) {
  // Raw bytes also catch a rewrite of equal entries, because the nonce would differ.
  std::string file = read_file(folder / "secret-vault-v1.json");
  // Overwrite, insert, remove and clear. The caller must hand over a vault with a=1 and no b,
  // since the checks below look for that state after each attempt.
  const std::function<Status()> changes[] = {
      [&] { return vault_set(vault, "a", "2"); },
      [&] { return vault_set(vault, "b", "new"); },
      [&] { return remove_vault_entries(vault, {"a"}); },
      [&] { return clear_secret_vault(vault); },
  };
  for (const auto& change : changes) {
    Status status = change();
    // Problems are returned as text instead of using EXPECT, so the function also fits the
    // callback of run_without_root, which reports by string. Empty means that the checks held.
    if (status.ok()) return "a change succeeded";
    if (status.error_text() != kAccessFailed) return "wrong error " + status.error_text();
    if (vault_get(vault, "a") != "1") return "memory changed";
    if (vault_contains(vault, "b")) return "memory gained an entry";
    if (read_file(folder / "secret-vault-v1.json") != file) return "file changed";
  }
  return "";
}

TEST(VaultChange, FailedWriteInReadOnlyFolderLeavesMemoryAndFileUnchanged) {
  TempDir home;
  // Root is not held back by the permission bits of a folder, so the refused write can only be
  // seen as an ordinary user.
  std::string failure = testing::run_without_root(home.path(), [&]() -> std::string {
    fs::path folder = home / "vault";
    auto vault = load_secret_vault(folder);
    if (!vault.ok()) return "open failed";
    // This must come before the chmod: it creates the file that the failing changes have to leave
    // alone.
    if (!vault_set(**vault, "a", "1").ok()) return "first write failed";
    ::chmod(folder.c_str(), 0500);
    // Mode 0500 still lets the file be read for comparison, but no name in the folder can be
    // created, renamed or removed.
    std::string result = check_failed_changes_keep_memory_and_file(**vault, folder);
    ::chmod(folder.c_str(), 0700);
    return result;
  });
  EXPECT_EQ(failure, "");
}

// A leftover at the temporary path that is not a file is removed itself, never followed, and
// the change goes through; otherwise every later change would fail for good.
TEST(VaultChange, LeftoverAtTheTemporaryPathIsRemovedNotFollowed) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder)> leave;
  };
  // Each obstacle would upset a plain open-and-write differently: a folder cannot be opened for
  // writing, a link sends the bytes elsewhere, and a FIFO without a reader blocks the writer.
  const Case cases[] = {
      {"temporary path is a folder",
       [](const fs::path& f) { fs::create_directory(f / "secret-vault-v1.json.tmp"); }},
      {"temporary path is a link to another file",
       [](const fs::path& f) {
         write_file(f / "victim", "untouched");
         fs::create_symlink(f / "victim", f / "secret-vault-v1.json.tmp");
       }},
      {"temporary path is a dangling link",
       [](const fs::path& f) {
         fs::create_symlink(f / "elsewhere", f / "secret-vault-v1.json.tmp");
       }},
      {"temporary path is a FIFO",
       [](const fs::path& f) { ::mkfifo((f / "secret-vault-v1.json.tmp").c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    fs::path folder = home / "vault";
    auto vault = open_with_one_entry(folder);
    ASSERT_TRUE(vault.ok());
    c.leave(folder);
    ASSERT_TRUE(vault_set(**vault, "b", "2").ok());
    // symlink_status looks at the name itself; a plain exists() follows links and would report a
    // dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "secret-vault-v1.json.tmp")));
    if (fs::exists(folder / "victim")) {
      EXPECT_EQ(read_file(folder / "victim"), "untouched");
    }
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    // A second open reads from disk, so b must have reached the file and not just memory.
    auto reopened = load_secret_vault(folder);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(vault_get(**reopened, "b"), "2");
  }
}

// Only the entry itself is removed: a folder with something in it stays and the change fails.
TEST(VaultChange, TemporaryPathFolderWithContentFailsTheChange) {
  TempDir home;
  fs::path folder = home / "vault";
  auto vault = open_with_one_entry(folder);
  ASSERT_TRUE(vault.ok());
  // The inner folder means that a plain unlink or rmdir cannot clear the path. Only a recursive
  // delete could, and the last check shows that none took place.
  fs::create_directories(folder / "secret-vault-v1.json.tmp" / "inside");
  EXPECT_EQ(check_failed_changes_keep_memory_and_file(**vault, folder), "");
  EXPECT_TRUE(fs::is_directory(folder / "secret-vault-v1.json.tmp" / "inside"));
}

// The last step can fail too: a rename refused by the file system must not count as written.
TEST(VaultChange, FailedRenameKeepsMemoryAndLeavesNoTemporaryFile) {
  TempDir home;
  fs::path folder = home / "vault";
  auto vault = open_with_one_entry(folder);
  ASSERT_TRUE(vault.ok());
  fs::path target = folder / "secret-vault-v1.json";
  std::string file = read_file(target);
  fs::rename(target, folder / "saved");
  fs::create_directory(target);
  write_file(target / "inside", "x");  // a folder that is not empty cannot be replaced

  // The changes are written out here because the shared helper reads the vault path as a file, and
  // that path is now a folder.
  const std::function<Status()> changes[] = {
      [&] { return vault_set(**vault, "a", "2"); },
      [&] { return vault_set(**vault, "b", "new"); },
      [&] { return remove_vault_entries(**vault, {"a"}); },
      [&] { return clear_secret_vault(**vault); },
  };
  for (const auto& change : changes) {
    EXPECT_EQ(change().error_text(), kAccessFailed);
    EXPECT_EQ(vault_get(**vault, "a"), "1");
    EXPECT_FALSE(vault_contains(**vault, "b"));
    EXPECT_EQ(read_file(target / "inside"), "x");
    EXPECT_FALSE(fs::exists(folder / "secret-vault-v1.json.tmp"));
  }

  // Once the path is free again the next change writes what memory kept plus the change.
  fs::remove_all(target);
  fs::rename(folder / "saved", target);
  EXPECT_EQ(read_file(target), file);
  ASSERT_TRUE(vault_set(**vault, "b", "2").ok());
  // A leak from the failed attempts would show here: a kept overwrite as a=2, a kept removal or
  // clear as a missing a.
  EXPECT_EQ(testing::decrypt_vault_folder(folder), "{\"entries\":{\"a\":\"1\",\"b\":\"2\"}}");
}

TEST(VaultChange, TextThatCannotBeWrittenAsJsonFailsTheChange) {
  TempDir home;
  fs::path folder = home / "vault";
  auto vault = open_with_one_entry(folder);
  ASSERT_TRUE(vault.ok());
  std::string before = read_file(folder / "secret-vault-v1.json");

  // 0xff never occurs in UTF-8, and 0xc3 starts a two-byte sequence that is cut short here. One
  // text is tried as a value, the other as a name.
  EXPECT_EQ(vault_set(**vault, "b", "\xff\xfe").error_text(), kAccessFailed);
  EXPECT_EQ(vault_set(**vault, "\xc3", "x").error_text(), kAccessFailed);
  EXPECT_FALSE(vault_contains(**vault, "b"));
  EXPECT_EQ(read_file(folder / "secret-vault-v1.json"), before);
  // The vault stays usable.
  ASSERT_TRUE(vault_set(**vault, "b", "2").ok());
  EXPECT_EQ(testing::decrypt_vault_folder(folder), "{\"entries\":{\"a\":\"1\",\"b\":\"2\"}}");
}

TEST(VaultChange, StaleTemporaryFileIsReplacedAndTheNewFileIsPrivate) {
  TempDir home;
  fs::path folder = home / "vault";
  auto vault = load_secret_vault(folder);
  ASSERT_TRUE(vault.ok());
  // 5000 bytes are far more than the envelope for a=1 needs, so writing over them without
  // truncation would leave junk at the end. The loose mode set next would survive a rename if the
  // leftover were reused.
  write_file(folder / "secret-vault-v1.json.tmp", std::string(5000, 'x'));
  ::chmod((folder / "secret-vault-v1.json.tmp").c_str(), 0666);

  ASSERT_TRUE(vault_set(**vault, "a", "1").ok());
  EXPECT_EQ(file_mode(folder / "secret-vault-v1.json"), 0600u);
  EXPECT_FALSE(fs::exists(folder / "secret-vault-v1.json.tmp"));
  EXPECT_EQ(testing::decrypt_vault_folder(folder), "{\"entries\":{\"a\":\"1\"}}");
}

TEST(VaultChange, RemovingAbsentNamesStillRewritesTheFile) {
  TempDir home;
  fs::path folder = home / "vault";
  auto vault = open_with_one_entry(folder);
  ASSERT_TRUE(vault.ok());
  ASSERT_TRUE(vault_set(**vault, "b", "2").ok());
  std::string before = nonce_of(folder);

  // Neither name exists, so the entries stay equal and only a new nonce can reveal the rewrite.
  ASSERT_TRUE(remove_vault_entries(**vault, {"x", "y"}).ok());
  EXPECT_NE(nonce_of(folder), before);
  ASSERT_TRUE(remove_vault_entries(**vault, {"a", "x"}).ok());
  EXPECT_FALSE(vault_contains(**vault, "a"));
  EXPECT_EQ(testing::decrypt_vault_folder(folder), "{\"entries\":{\"b\":\"2\"}}");
  EXPECT_EQ(read_vault_entry(**vault, "a").error_text(), kAccessFailed);
  EXPECT_EQ(*read_vault_entry(**vault, "b"), "2");
}

TEST(VaultChange, ConcurrentChangesAreAllKept) {
  TempDir home;
  fs::path folder = home / "vault";
  auto vault = load_secret_vault(folder);
  ASSERT_TRUE(vault.ok());
  // 6 threads with 10 changes each give 60 distinct names, so no change can hide the loss of
  // another.
  constexpr int kThreads = 6, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop keeps changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = std::to_string(t) + ":" + std::to_string(i);
        EXPECT_TRUE(vault_set(**vault, name, name).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // A change that built its file from an outdated copy of the entries would drop a name another
  // thread had written, and that name would be missing here.
  auto reopened = load_secret_vault(folder);
  ASSERT_TRUE(reopened.ok());
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      std::string name = std::to_string(t) + ":" + std::to_string(i);
      EXPECT_EQ(vault_get(**reopened, name), name);
    }
}

// The process-wide vault outlives a single test, so without the resets a test could meet a vault
// whose temporary folder is already gone.
class ProcessWideClear : public ::testing::Test {
 protected:
  void SetUp() override { reset_secret_vault_for_testing(); }
  void TearDown() override { reset_secret_vault_for_testing(); }
};

TEST_F(ProcessWideClear, EmptiesTheOpenedVaultOnDiskAndInMemory) {
  TempDir home;
  fs::path folder = home / "vault";
  testing::ScopedEnv env;
  env.set("TAMBRIX_TEST_MODE", std::nullopt);  // the data folder given is the vault folder
  ASSERT_TRUE(open_secret_vault(folder).ok());
  // Taken before the clear, so the later check looks at the same object that held the tokens.
  auto vault = secret_vault();
  ASSERT_TRUE(vault.ok());
  ASSERT_TRUE(vault_set(**vault, "device-token:dev_1", "t").ok());
  ASSERT_TRUE(vault_set(**vault, "device-token:dev_2", "u").ok());

  ASSERT_TRUE(clear_secret_vault().ok());
  EXPECT_FALSE(vault_contains(**vault, "device-token:dev_1"));
  EXPECT_EQ(testing::decrypt_vault_folder(folder), "{\"entries\":{}}");
}

}  // namespace
}  // namespace quellora
