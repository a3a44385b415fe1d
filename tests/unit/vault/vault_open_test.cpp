/*
 * Checks how a vault is opened: which folder is used, what a first open creates, what a later one
 * reads back, and which states are refused. A typical test writes a valid vault into a temporary
 * folder, closes it, alters its files or their modes, and opens it again. A refused open is
 * expected to report kAccessFailed, and snapshots taken before and after show whether it touched
 * the folder. The tests of the process-wide vault reset it around each run, since it would
 * otherwise carry over to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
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

// A vault folder whose file holds the one entry a=1, written by a vault that is then closed.
bool write_vault_with_one_entry(const fs::path& folder) {
  auto vault = load_secret_vault(folder);
  return vault.ok() && vault_set(**vault, "a", "1").ok();
}

// Lists what lies directly in the folder, so comparing the set with the expected names also
// reveals a leftover temporary file.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Every file in the folder with its bytes (symbolic links by their target), to prove that a
// refused open changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    // The link test has to come first, because is_directory and is_fifo follow links. Links and
    // FIFOs must not reach read_file either: a link to /dev/zero has no end, and opening a FIFO
    // waits for a writer.
    if (entry.is_symlink(ec))
      files[entry.path().filename()] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory(ec))
      files[entry.path().filename()] = "<dir>";
    else if (entry.is_fifo(ec))
      files[entry.path().filename()] = "<fifo>";
    else
      files[entry.path().filename()] = read_file(entry.path());
  }
  return files;
}

TEST(VaultOpen, FreshFolderGetsPrivateModesAKeyAndNoVaultUntilTheFirstChange) {
  TempDir home;
  fs::path folder = home / "data/app.quellora.desktop";  // parents missing too

  auto vault = load_secret_vault(folder);
  ASSERT_TRUE(vault.ok()) << vault.error_text();
  EXPECT_EQ(file_mode(folder), 0700u);
  // A key without a vault file is the normal state between the first open and the first change.
  EXPECT_EQ(names_in(folder), std::set<std::string>{"secret-vault-v1.key"});
  EXPECT_EQ(read_file(folder / "secret-vault-v1.key").size(), 32u);
  EXPECT_EQ(file_mode(folder / "secret-vault-v1.key"), 0600u);
  EXPECT_FALSE(vault_contains(**vault, "anything"));

  ASSERT_TRUE(vault_set(**vault, "device-token:dev_1", "tok").ok());
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"secret-vault-v1.key", "secret-vault-v1.json"}));
  EXPECT_EQ(file_mode(folder / "secret-vault-v1.json"), 0600u);
}

TEST(VaultOpen, ReopeningKeepsTheKeyResetsLooseModesAndReadsTheEntries) {
  TempDir home;
  fs::path folder = home / "vault";
  {
    // The inner scope ends the first vault, so the second open has to take key and entries from
    // disk.
    auto vault = load_secret_vault(folder);
    ASSERT_TRUE(vault.ok());
    ASSERT_TRUE(vault_set(**vault, "name", "value").ok());
  }
  std::string key = read_file(folder / "secret-vault-v1.key");
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "secret-vault-v1.key").c_str(), 0644);
  ::chmod((folder / "secret-vault-v1.json").c_str(), 0644);

  // This open has to tighten the folder and both files but leave the key bytes alone; with a new
  // key the stored entry could no longer be decrypted.
  auto vault = load_secret_vault(folder);
  ASSERT_TRUE(vault.ok()) << vault.error_text();
  EXPECT_EQ(vault_get(**vault, "name"), "value");
  EXPECT_EQ(read_file(folder / "secret-vault-v1.key"), key);
  EXPECT_EQ(file_mode(folder), 0700u);
  EXPECT_EQ(file_mode(folder / "secret-vault-v1.key"), 0600u);
  EXPECT_EQ(file_mode(folder / "secret-vault-v1.json"), 0600u);
}

TEST(VaultOpen, RacingFirstOpensNeverReplaceAKeyAnotherOpenerUses) {
  TempDir home;
  fs::path folder = home / "vault";
  constexpr int kOpeners = 8;
  // The slots start out as errors so that they exist before the threads run. Each thread then
  // assigns only its own slot, so the vector needs no lock.
  std::vector<Result<std::shared_ptr<SecretVault>>> opened(kOpeners, vault_error());
  std::vector<std::thread> threads;
  for (int i = 0; i < kOpeners; ++i)
    threads.emplace_back([&, i] { opened[i] = load_secret_vault(folder); });
  for (auto& thread : threads) thread.join();

  int succeeded = 0;
  for (int i = 0; i < kOpeners; ++i) {
    // Losing the race is allowed, provided that it is reported as kAccessFailed; the count after
    // the loop demands at least one winner.
    if (!opened[i].ok()) {
      EXPECT_EQ(opened[i].error_text(), kAccessFailed);
      continue;
    }
    ++succeeded;
    // Whatever a successful opener writes must be readable with the key on disk.
    std::string name = "opener-" + std::to_string(i);
    ASSERT_TRUE(vault_set(**opened[i], name, "v").ok());
    // Only the name just written is checked. The openers are separate vault objects that were all
    // opened before the first write, so one writing later may replace the file without the entries
    // of the others.
    auto reread = load_secret_vault(folder);
    ASSERT_TRUE(reread.ok()) << name;
    EXPECT_EQ(vault_get(**reread, name), "v");
  }
  EXPECT_GE(succeeded, 1);
  // The race must leave neither a partly written key nor a stray temporary file.
  EXPECT_EQ(read_file(folder / "secret-vault-v1.key").size(), 32u);
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"secret-vault-v1.key", "secret-vault-v1.json"}));
}

TEST(VaultOpen, EntryWrittenByOneProcessIsReadBackByANewProcess) {
  const char* build = std::getenv("QUELLORA_BUILD_DIR");
  // This has to stop the test, since building a path from a null pointer is undefined behaviour.
  ASSERT_NE(build, nullptr);
  fs::path helper = fs::path(build) / "tests/vault_process/vault_process";
  ASSERT_TRUE(fs::exists(helper)) << helper;
  TempDir home;
  fs::path folder = home / "vault";
  std::vector<std::string> env = {"TAMBRIX_TEST_MODE=1",
                                  "TAMBRIX_SECRET_VAULT_DIR=" + folder.string()};

  // The quotes in the value show that it passes through the argument, the JSON text and the output
  // unchanged.
  auto set = testing::run_program(helper, {"set", "device-token:dev_1", "tok \"quoted\""}, env);
  ASSERT_EQ(set.exit_code, 0) << set.output;
  auto get = testing::run_program(helper, {"get", "device-token:dev_1"}, env);
  EXPECT_EQ(get.exit_code, 0);
  EXPECT_EQ(get.output, "tok \"quoted\"");

  auto missing = testing::run_program(helper, {"get", "device-token:dev_2"}, env);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.output, kAccessFailed);

  // Opening the same folder in this process checks the stored value without relying on the
  // helper's get command.
  auto here = load_secret_vault(folder);
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(vault_get(**here, "device-token:dev_1"), "tok \"quoted\"");

  // Test mode without an absolute folder refuses to open and creates nothing.
  auto relative = testing::run_program(
      helper, {"get", "x"}, {"TAMBRIX_TEST_MODE=1", "TAMBRIX_SECRET_VAULT_DIR=relative"});
  EXPECT_EQ(relative.exit_code, 1);
  EXPECT_EQ(relative.output, kAccessFailed);
}

TEST(VaultOpen, FolderFollowsTheTestModeSwitchExactly) {
  const fs::path app_data = "/home/u/.local/share/app.quellora.desktop";
  // One row holds the two variables and the folder they must lead to. For a variable nullopt means
  // unset, which is not the same as empty text.
  struct Case {
    std::optional<std::string> test_mode;
    std::optional<std::string> dir;
    std::optional<fs::path> expected;  // absent: refused
  };
  // Only the exact text 1 turns test mode on; true, or a 1 with a space beside it, leaves it off,
  // and then the folder variable is ignored even if it is relative. With test mode on, the
  // variable must be an absolute path. Falling back to the data folder instead would let a badly
  // set up test write to real secrets.
  const Case cases[] = {
      {"1", "/srv/vault", fs::path("/srv/vault")},
      {"1", "relative/vault", std::nullopt},
      {"1", "", std::nullopt},
      {"1", std::nullopt, std::nullopt},
      {"true", "/srv/vault", app_data},
      {" 1", "/srv/vault", app_data},
      {"1 ", "/srv/vault", app_data},
      {std::nullopt, "/srv/vault", app_data},
      {std::nullopt, "relative", app_data},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("TAMBRIX_TEST_MODE", c.test_mode);
    env.set("TAMBRIX_SECRET_VAULT_DIR", c.dir);
    auto dir = secret_vault_dir(app_data);
    std::string row = c.test_mode.value_or("<unset>") + " / " + c.dir.value_or("<unset>");
    if (c.expected) {
      ASSERT_TRUE(dir.ok()) << row;
      EXPECT_EQ(*dir, *c.expected) << row;
    } else {
      ASSERT_FALSE(dir.ok()) << row;
      EXPECT_EQ(dir.error_text(), kAccessFailed) << row;
    }
  }
  testing::ScopedEnv env;
  env.set("TAMBRIX_TEST_MODE", std::nullopt);
  // With test mode off the data folder is needed, so an error passed in its place must lead to a
  // refusal.
  auto unresolved = secret_vault_dir(error_code("startup_failed"));
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error_text(), kAccessFailed);
}

// Without the resets, a vault opened by one test would still be there for the next, whose own open
// would then do nothing.
class ProcessWideVault : public ::testing::Test {
 protected:
  void SetUp() override { reset_secret_vault_for_testing(); }
  void TearDown() override { reset_secret_vault_for_testing(); }
};

TEST_F(ProcessWideVault, IsOpenedOnceAndNeverReadAgain) {
  TempDir home;
  fs::path folder = home / "vault";
  testing::ScopedEnv env;
  env.set("TAMBRIX_TEST_MODE", "1");
  env.set("TAMBRIX_SECRET_VAULT_DIR", folder.string());

  auto before = secret_vault();
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error_text(), kAccessFailed);
  EXPECT_EQ(clear_secret_vault().error_text(), kAccessFailed);
  EXPECT_FALSE(fs::exists(folder));  // asking for the vault never opens it

  // In test mode the folder comes from the environment, so it does not matter that the argument is
  // an error instead of a data folder.
  ASSERT_TRUE(open_secret_vault(error_code("startup_failed")).ok());
  auto vault = secret_vault();
  ASSERT_TRUE(vault.ok());
  ASSERT_TRUE(vault_set(**vault, "a", "1").ok());

  // With the folder gone, a second open that went to disk would create it again. The folder must
  // stay away, and the same object must still hold its entry.
  fs::remove_all(folder);
  ASSERT_TRUE(open_secret_vault(error_code("startup_failed")).ok());
  EXPECT_FALSE(fs::exists(folder));
  auto again = secret_vault();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), vault->get());
  EXPECT_EQ(vault_get(**again, "a"), "1");
}

TEST_F(ProcessWideVault, FailedOpenLeavesItUnopenedAndCanBeRetried) {
  TempDir home;
  fs::path folder = home / "vault";
  fs::create_directories(folder);
  // One byte short of the 32 that a key has.
  write_file(folder / "secret-vault-v1.key", std::string(31, 'k'));
  testing::ScopedEnv env;
  env.set("TAMBRIX_TEST_MODE", "1");
  env.set("TAMBRIX_SECRET_VAULT_DIR", folder.string());

  EXPECT_EQ(open_secret_vault(error_code("startup_failed")).error_text(), kAccessFailed);
  EXPECT_FALSE(secret_vault().ok());
  // A short key is refused, never repaired by a fresh one.
  EXPECT_EQ(read_file(folder / "secret-vault-v1.key"), std::string(31, 'k'));
  EXPECT_EQ(names_in(folder), std::set<std::string>{"secret-vault-v1.key"});

  // There is no vault file yet, so any 32 bytes will do as the key. The open now succeeds, which
  // shows that the earlier failure was not remembered.
  write_file(folder / "secret-vault-v1.key", std::string(32, 'k'));
  ASSERT_TRUE(open_secret_vault(error_code("startup_failed")).ok());
  EXPECT_TRUE(secret_vault().ok());
}

// A valid vault holding one entry, then one corruption applied to it.
struct Corruption {
  std::string name;
  // The test of accepted files uses this type too, so the change made here may also be a harmless
  // one.
  std::function<void(const fs::path& folder)> apply;
};

// ordered_json keeps the members in the order of the file, so the rewritten envelope differs only
// in what edit changed.
void rewrite_envelope(const fs::path& folder,
                      const std::function<void(nlohmann::ordered_json&)>& edit) {
  auto envelope = nlohmann::ordered_json::parse(read_file(folder / "secret-vault-v1.json"));
  edit(envelope);
  write_file(folder / "secret-vault-v1.json", envelope.dump());
}

// Edits the raw text, because a parsed object cannot hold a repeated member.
void replace_in_envelope(const fs::path& folder, const std::string& from, const std::string& to) {
  std::string text = read_file(folder / "secret-vault-v1.json");
  auto at = text.find(from);
  // If the text were not found, the vault would stay valid and the case would test nothing. ASSERT
  // leaves only this function; the calling test goes on with the failure recorded.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  write_file(folder / "secret-vault-v1.json", text);
}

void flip_ciphertext_byte(const fs::path& folder, bool in_tag) {
  rewrite_envelope(folder, [&](nlohmann::ordered_json& envelope) {
    auto body = *testing::decode_b64url(envelope["ciphertext"].get<std::string>());
    // The tag stands at the end of the decoded body, so the last byte belongs to it and byte 0 to
    // the encrypted text. XOR with 1 is sure to change the byte.
    body[in_tag ? body.size() - 1 : 0] ^= 0x01;
    envelope["ciphertext"] = testing::encode_b64url(body);
  });
}

std::string key_of(const fs::path& folder) {
  return read_file(folder / "secret-vault-v1.key");
}

TEST(VaultOpen, RefusesEveryDamagedOrForeignVaultAndChangesNoFile) {
  const Corruption cases[] = {
      {"missing key beside the vault",
       [](const fs::path& f) { fs::remove(f / "secret-vault-v1.key"); }},
      {"empty key", [](const fs::path& f) { write_file(f / "secret-vault-v1.key", ""); }},
      {"31-byte key",
       [](const fs::path& f) { write_file(f / "secret-vault-v1.key", key_of(f).substr(0, 31)); }},
      {"33-byte key",
       [](const fs::path& f) { write_file(f / "secret-vault-v1.key", key_of(f) + "x"); }},
      {"key of another vault",
       [](const fs::path& f) { write_file(f / "secret-vault-v1.key", std::string(32, 'z')); }},
      {"key file is a folder",
       [](const fs::path& f) {
         // The name has to be free before something else can take its place, here and in the later
         // cases that remove a file first.
         fs::remove(f / "secret-vault-v1.key");
         fs::create_directory(f / "secret-vault-v1.key");
       }},
      {"version 2",
       [](const fs::path& f) { replace_in_envelope(f, "\"version\":1", "\"version\":2"); }},
      {"version 256",
       [](const fs::path& f) { replace_in_envelope(f, "\"version\":1", "\"version\":256"); }},
      {"version as text",
       [](const fs::path& f) { replace_in_envelope(f, "\"version\":1", "\"version\":\"1\""); }},
      {"version 1.0",
       [](const fs::path& f) { replace_in_envelope(f, "\"version\":1", "\"version\":1.0"); }},
      {"missing version",
       [](const fs::path& f) { rewrite_envelope(f, [](auto& e) { e.erase("version"); }); }},
      {"11-byte nonce",
       [](const fs::path& f) {
         // 11 bytes encode to 15 characters and 13 bytes to 18, where the proper 12 give 16. Both
         // texts are well-formed base64url, so it is the length that has to be refused.
         rewrite_envelope(f, [](auto& e) { e["nonce"] = testing::encode_b64url("0123456789a"); });
       }},
      {"13-byte nonce",
       [](const fs::path& f) {
         rewrite_envelope(f, [](auto& e) { e["nonce"] = testing::encode_b64url("0123456789abc"); });
       }},
      {"padded nonce",
       [](const fs::path& f) {
         // 12 bytes fill 16 characters exactly, so no form of base64 would put padding here.
         rewrite_envelope(
             f, [](auto& e) { e["nonce"] = e["nonce"].template get<std::string>() + "=="; });
       }},
      {"padded ciphertext",  // 37 bytes: standard base64 would end in "=="
       [](const fs::path& f) {
         // The 37 bytes are the 21 of {"entries":{"a":"1"}} and a 16-byte tag. 37 is 12 × 3 + 1,
         // and the single byte left over is what would call for two padding signs.
         rewrite_envelope(f, [](auto& e) {
           e["ciphertext"] = e["ciphertext"].template get<std::string>() + "==";
         });
       }},
      {"nonce as a number",
       [](const fs::path& f) { rewrite_envelope(f, [](auto& e) { e["nonce"] = 12; }); }},
      {"flipped ciphertext byte", [](const fs::path& f) { flip_ciphertext_byte(f, false); }},
      {"flipped tag byte", [](const fs::path& f) { flip_ciphertext_byte(f, true); }},
      {"ciphertext shorter than a tag",
       [](const fs::path& f) {
         // 5 bytes cannot contain the 16-byte tag; taking 16 from the size without a check first
         // would go below zero.
         rewrite_envelope(f, [](auto& e) { e["ciphertext"] = testing::encode_b64url("short"); });
       }},
      {"repeated member",
       [](const fs::path& f) {
         // Both members say 1, so a parser that keeps just one of them would notice nothing. The
         // repetition itself has to be refused.
         replace_in_envelope(f, "{\"version\":1,", "{\"version\":1,\"version\":1,");
       }},
      {"trailing text",
       [](const fs::path& f) {
         write_file(f / "secret-vault-v1.json", read_file(f / "secret-vault-v1.json") + "{}");
       }},
      {"NUL and text after the value",
       [](const fs::path& f) {
         // The NUL is added as a string of length one, because inside a plain literal it would end
         // the text. A reader that stops at a NUL would see a valid envelope here.
         write_file(f / "secret-vault-v1.json",
                    read_file(f / "secret-vault-v1.json") + std::string(1, '\0') + "garbage");
       }},
      {"plaintext with NUL and text after the value",
       [](const fs::path& f) {
         // Sealed with the vault's own key, so decryption succeeds and the refusal has to come
         // from the check of the plaintext.
         testing::write_sealed_vault(f, key_of(f),
                                     R"({"entries":{"a":"1"}})" + std::string(1, '\0') + "{}");
       }},
      {"sealed under another label",
       [](const fs::path& f) {
         // Key and plaintext are right and only the label differs, so this is refused only if the
         // label takes part in the seal.
         testing::write_sealed_vault(f, key_of(f), R"({"entries":{"a":"1"}})",
                                     "quellora-desktop-secret-vault-v2");
       }},
      {"plaintext with a repeated entries member",
       [](const fs::path& f) {
         // A parser that keeps the last member would see an empty entries object and open the
         // vault without its secrets.
         testing::write_sealed_vault(f, key_of(f), R"({"entries":{"a":"1"},"entries":{}})");
       }},
      {"plaintext entry that is not a string",
       [](const fs::path& f) {
         // The value is the number 1 and not the text, which must not be converted silently.
         testing::write_sealed_vault(f, key_of(f), R"({"entries":{"a":1}})");
       }},
      {"plaintext without entries",
       [](const fs::path& f) { testing::write_sealed_vault(f, key_of(f), R"({"other":{}})"); }},
      {"plaintext that is not JSON",
       [](const fs::path& f) { testing::write_sealed_vault(f, key_of(f), "entries"); }},
      // Only "no such file" means there is no vault yet; anything else must not start empty.
      {"vault file that cannot be examined",
       [](const fs::path& f) {
         // The link points to itself, so following it fails with too many levels of links and not
         // with "no such file".
         fs::remove(f / "secret-vault-v1.json");
         fs::create_symlink("secret-vault-v1.json", f / "secret-vault-v1.json");
       }},
      {"vault file is a folder",
       [](const fs::path& f) {
         fs::remove(f / "secret-vault-v1.json");
         fs::create_directory(f / "secret-vault-v1.json");
       }},
      // Neither may block the open or be read without end.
      {"key file is a FIFO",
       [](const fs::path& f) {
         // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
         fs::remove(f / "secret-vault-v1.key");
         ::mkfifo((f / "secret-vault-v1.key").c_str(), 0600);
       }},
      {"vault file is a FIFO",
       [](const fs::path& f) {
         fs::remove(f / "secret-vault-v1.json");
         ::mkfifo((f / "secret-vault-v1.json").c_str(), 0600);
       }},
      {"key file links to /dev/zero",
       [](const fs::path& f) {
         // /dev/zero has no end of file, so reading until the end would go on until memory ran
         // out.
         fs::remove(f / "secret-vault-v1.key");
         fs::create_symlink("/dev/zero", f / "secret-vault-v1.key");
       }},
      {"vault file links to /dev/zero",
       [](const fs::path& f) {
         fs::remove(f / "secret-vault-v1.json");
         fs::create_symlink("/dev/zero", f / "secret-vault-v1.json");
       }},
  };
  for (const auto& c : cases) {
    TempDir home;
    fs::path folder = home / "vault";
    ASSERT_TRUE(write_vault_with_one_entry(folder));
    c.apply(folder);
    // Taken after the damage is done, so the comparison below shows only what the open itself
    // changed.
    auto before = snapshot(folder);

    auto vault = load_secret_vault(folder);
    EXPECT_FALSE(vault.ok()) << c.name;
    if (vault.ok()) continue;
    EXPECT_EQ(vault.error_text(), kAccessFailed) << c.name;
    EXPECT_EQ(snapshot(folder), before) << c.name;
  }
}

// The key and the vault file are made private at every open when they are the user's own,
// whatever other names they have (a hard link left by a backup tool or a crash). A file
// another user owns is refused, and so is a symbolic link, even one to the vault's own bytes:
// neither file's mode or owner changes.
TEST(VaultOpen, TheUsersOwnFilesAreMadePrivateAndOnlyForeignFilesOrLinksAreRefused) {
  // second_name and symbolic_link both move the real file out of the folder, then put a hard link
  // or a symbolic link in its place. The hard link is the same file under two names; the symbolic
  // link is a separate object that points to it.
  enum class Setup { own, second_name, other_users, symbolic_link };
  struct Case {
    const char* name;
    const char* file;
    Setup setup;
    mode_t mode;
    bool opens;
  };
  const char* const key = "secret-vault-v1.key";
  const char* const file = "secret-vault-v1.json";
  // The foreign files with mode 0600 show that the owner alone is reason enough to refuse, even
  // when the mode is already private.
  const Case cases[] = {
      {"own loose key", key, Setup::own, 0644, true},
      {"own loose vault file", file, Setup::own, 0640, true},
      {"own loose key with a second name", key, Setup::second_name, 0755, true},
      {"own loose vault file with a second name", file, Setup::second_name, 0644, true},
      {"own private key with a second name", key, Setup::second_name, 0600, true},
      {"another user's loose key", key, Setup::other_users, 0644, false},
      {"another user's private key", key, Setup::other_users, 0600, false},
      {"another user's private vault file", file, Setup::other_users, 0600, false},
      {"symbolic link at the key", key, Setup::symbolic_link, 0755, false},
      {"symbolic link at the vault file", file, Setup::symbolic_link, 0755, false},
  };
  // Any uid but the one the test runs as (root here, so the file stays readable to it).
  const uid_t other_uid = ::geteuid() == 65534 ? 65533 : 65534;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path folder = home / "vault";
    ASSERT_TRUE(write_vault_with_one_entry(folder));
    fs::path target = folder / c.file;
    if (c.setup == Setup::second_name || c.setup == Setup::symbolic_link) {
      target = home / "elsewhere";
      fs::rename(folder / c.file, target);
      if (c.setup == Setup::second_name)
        fs::create_hard_link(target, folder / c.file);
      else
        fs::create_symlink(target, folder / c.file);
    }
    // target is the real file in each setup, so the mode and owner checks below never describe a
    // link.
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (c.setup == Setup::other_users && ::chown(target.c_str(), other_uid, -1) != 0) {
      // Only root can give a file away; the other cases still run.
      std::cout << "skipped (cannot give a file to another user): " << c.name << '\n';
      continue;
    }
    struct stat owner {};
    // Read after the chown, so a different owner later on can only come from the open.
    ASSERT_EQ(::stat(target.c_str(), &owner), 0);
    const auto before = snapshot(folder);

    auto vault = load_secret_vault(folder);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, owner.st_uid);
    EXPECT_EQ(vault.ok(), c.opens) << (vault.ok() ? "" : vault.error_text());
    // A wrong outcome is already recorded. Going on would use the value of a failed Result, or ask
    // a good one for its error.
    if (vault.ok() != c.opens) continue;
    if (c.opens) {
      EXPECT_EQ(vault_get(**vault, "a"), "1");
      // For a hard link, target is the name outside the folder. Both names share one mode, so it
      // must have become 0600 there as well.
      EXPECT_EQ(file_mode(target), 0600u);
      continue;
    }
    EXPECT_EQ(vault.error_text(), kAccessFailed);
    EXPECT_EQ(file_mode(target), c.mode);
    EXPECT_EQ(snapshot(folder), before);
  }
  // Nothing at the vault file but a dangling link: no fresh key is made beside it.
  TempDir home;
  const fs::path folder = home / "vault";
  fs::create_directories(folder);
  // The target does not exist, so a check that follows the link would take the vault for missing
  // and go on to create a key.
  fs::create_symlink(home / "moved-away.json", folder / "secret-vault-v1.json");
  EXPECT_EQ(load_secret_vault(folder).error_text(), kAccessFailed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "secret-vault-v1.key")));
}

// A vault that exists but cannot be read is not a missing vault: starting empty would drop
// every secret at the next change.
TEST(VaultOpen, UnreadableVaultFileFailsTheOpenInsteadOfStartingEmpty) {
  TempDir home;
  // Root can read a file of mode 0, so the unreadable file has to be tried as an ordinary user.
  std::string failure = testing::run_without_root(home.path(), [&]() -> std::string {
    fs::path folder = home / "vault";
    if (!write_vault_with_one_entry(folder)) return "setup failed";
    fs::path file = folder / "secret-vault-v1.json";
    ::chmod(file.c_str(), 0);
    auto reopened = load_secret_vault(folder);
    ::chmod(file.c_str(), 0600);
    // The mode is restored before the first possible return, because the last open has to read the
    // file again.
    if (reopened.ok()) return "opened an unreadable vault";
    if (reopened.error_text() != kAccessFailed) return "wrong error " + reopened.error_text();
    // Opening once more shows that the refused attempt neither replaced nor emptied the vault.
    auto again = load_secret_vault(folder);
    if (!again.ok() || vault_get(**again, "a") != "1") return "vault lost";
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST(VaultOpen, AcceptsWhatTheReadersAllow) {
  const Corruption cases[] = {
      {"extra envelope member",
       [](const fs::path& f) { rewrite_envelope(f, [](auto& e) { e["note"] = "x"; }); }},
      {"members in another order with white space",
       [](const fs::path& f) {
         // The envelope is put together by hand, since dump() would bring back compact text. Nonce
         // and ciphertext are reused as they are, so the seal still holds.
         auto e = nlohmann::json::parse(read_file(f / "secret-vault-v1.json"));
         write_file(f / "secret-vault-v1.json",
                    "\n { \"ciphertext\" : \"" + e["ciphertext"].get<std::string>() +
                        "\", \"nonce\":\"" + e["nonce"].get<std::string>() +
                        "\", \"version\": 1 }\n");
       }},
      {"extra plaintext member and a repeated name",
       [](const fs::path& f) {
         // For a name repeated inside entries the last value counts: a is first 0 and then 1, and
         // the check below wants 1. A repeated version or entries member, by contrast, is refused.
         testing::write_sealed_vault(f, key_of(f), R"( {"x":[1],"entries":{"a":"0","a":"1"}} )");
       }},
  };
  for (const auto& c : cases) {
    TempDir home;
    fs::path folder = home / "vault";
    ASSERT_TRUE(write_vault_with_one_entry(folder));
    c.apply(folder);
    auto vault = load_secret_vault(folder);
    ASSERT_TRUE(vault.ok()) << c.name;
    EXPECT_EQ(vault_get(**vault, "a"), "1") << c.name;
  }
}

}  // namespace
}  // namespace quellora
