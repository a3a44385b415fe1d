/*
 * Runs the settings load and save functions against real files in a temporary folder and pins down
 * the bytes, file modes, backups and error codes each situation must leave behind. The fixture
 * builds a private HOME and points environment variables at a settings path inside it; a test then
 * typically plants bytes with write_config, calls load_config or save_config, and compares the
 * file with record_bytes. The environment and the reuse margin are shared by the whole process, so
 * tests that change the margin set it to two seconds again as their last step. For contention
 * between processes, LockHolder runs an outside holder of the lock file, and one test forks a
 * second writer.
 */
#include "core/settings/settings_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "core/service_origins.h"
#include "core/settings/relay_config_json.h"
#include "support/file_util.h"
#include "support/temp_dir.h"
#include "unit/core/scoped_env.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using ::testing::HasSubstr;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Another process holding a lock file, as a stopped host or a stray `flock` would, until it is
// ended.
class LockHolder {
 public:
  // Returns once the lock is seen to be held, but also when the spawn fails or 30 seconds pass, so
  // a test must check holds() before relying on it. The parent folder is made first because
  // `flock` can create the lock file but not its folder.
  explicit LockHolder(const fs::path& lock) : path_(lock.string()) {
    fs::create_directories(lock.parent_path());
    // With --no-fork, `flock` turns into the sleep process instead of starting it as a child. pid_
    // is then the process that holds the lock, and killing it frees the lock; a forked sleep would
    // inherit the descriptor and keep the lock.
    const char* argv[] = {"flock", "--no-fork", path_.c_str(), "sleep", "100000", nullptr};
    // posix_spawnp returns an error number instead of setting errno. On failure pid_ goes back to
    // -1, which makes both the wait below and the destructor do nothing.
    if (::posix_spawnp(&pid_, "flock", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && !holds() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The guard matters because kill with -1 would signal every process this one may signal. Waiting
  // after SIGKILL reaps the child and means the lock is already free when the destructor returns,
  // so the next save can take it.
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and reap the same pid a second time.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Held while a lock of this process's own on the file is refused.
  bool holds() const {
    // flock locks belong to an open file description, so the probe opens the file afresh. There is
    // no O_CREAT: until the `flock` command has created the file, the open fails and counts as not
    // held.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes the probe return at once, and only EWOULDBLOCK counts as held by someone else.
    // A probe that wins the lock gives it up at the close below, and the spawned `flock` simply
    // waits out that moment.
    const bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// A private HOME with the Linux data folder, in test mode with the settings file in a folder
// of its own.
class SettingsFileTest : public ::testing::Test {
 protected:
  // Only the home folder is created. The data folder and the folder of the settings file stay
  // missing, so the code under test has to make them itself.
  SettingsFileTest() {
    home = root / "home";
    fs::create_directories(home);
    folders.home = home;
    folders.app_data = home / ".local/share/app.quellora.desktop";
    config = root / "config-dir" / "config.json";
    env.set("HOME", home.string());
    env.set("TAMBRIX_TEST_MODE", "1");
    env.set("TAMBRIX_CONFIG_PATH", config.string());
  }

  // A valid record that is not a fresh one.
  RelayConfig stored_record() {
    // The workspace must exist on disk, since load and save both refuse a record whose working
    // folder is missing. The values set below all differ from those of a fresh record, so a test
    // can tell a record that was read from one that was newly built.
    fs::create_directories(home / "work");
    RelayConfig c;
    c.server_url = "https://self-hosted.example:8443";
    c.device_id = "dev_0123456789abcdef0123456789abcdef";
    c.account_email = "ana@example.com";
    c.adapter = AgentAdapter::claude;
    c.default_provider = AgentProvider::claude;
    c.workspace = (home / "work").string();
    c.state_path = (home / "state.json").string();
    c.browser_ids = {"web_0123456789abcdef0123456789abcdef"};
    c.start_relay_on_launch = false;
    c.ui_language = "ar";
    return c;
  }

  // Puts bytes at the settings path without save_config, so a test can plant content that a save
  // would refuse, or replace the file behind the back of the code under test.
  void write_config(const std::string& bytes) {
    fs::create_directories(config.parent_path());
    write_file(config, bytes);
  }

  // The exact bytes a save of this record should leave in the file. The result is dereferenced
  // unchecked, so the record must be one that can be written as text.
  std::string record_bytes(const RelayConfig& record) {
    return *write_relay_config_file_form(record);
  }

  // Declared first, so it exists before the other members and is destroyed after them.
  TempDir root;
  fs::path home;
  fs::path config;
  SettingsFolders folders;
  ScopedEnv env;
};

TEST_F(SettingsFileTest, FirstStartSavesAFreshRecordAndMakesTheWorkingFolder) {
  auto loaded = load_config(folders);
  ASSERT_TRUE(loaded.ok()) << loaded.error_text();

  EXPECT_TRUE(fs::is_directory(home / "Quellora"));
  EXPECT_EQ(file_mode(config), 0600u);
  EXPECT_EQ(read_file(config), record_bytes(*loaded));
  // The save goes through a temporary file beside the settings file; none may remain once it has
  // succeeded.
  EXPECT_FALSE(fs::exists(config_temp_path(config)));

  EXPECT_TRUE(std::regex_match(loaded->device_id, std::regex("mac_[0-9a-f]{16}")))
      << loaded->device_id;
  EXPECT_EQ(loaded->server_url, kOfficialServiceOrigin);
  EXPECT_FALSE(loaded->account_email.has_value());
  EXPECT_EQ(loaded->adapter, AgentAdapter::multi);
  EXPECT_EQ(loaded->default_provider, AgentProvider::kimi);
  EXPECT_EQ(loaded->workspace, (home / "Quellora").string());
  EXPECT_EQ(loaded->codex_bin, "");
  // Test mode moves only the settings file. The outbox path still comes from the data folder.
  EXPECT_EQ(loaded->state_path, (*folders.app_data / "relay-outbox.json").string());
  EXPECT_TRUE(loaded->browser_ids.empty());
  EXPECT_TRUE(loaded->start_relay_on_launch);
  EXPECT_FALSE(loaded->ui_language.has_value());

  // The next start reads the same record without writing.
  std::string bytes = read_file(config);
  auto again = load_config(folders);
  ASSERT_TRUE(again.ok());
  // This comparison includes device_id. A load that built another fresh record would get a new id
  // and fail here.
  EXPECT_EQ(*again, *loaded);
  EXPECT_EQ(read_file(config), bytes);
}

TEST_F(SettingsFileTest, FreshRecordsDifferOnlyInDeviceId) {
  auto a = default_relay_config(folders);
  auto b = default_relay_config(folders);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->device_id, b->device_id);
  // With the one expected difference copied over, the equality below covers all the other fields.
  b->device_id = a->device_id;
  EXPECT_EQ(*a, *b);
  // Building a record writes nothing.
  EXPECT_FALSE(fs::exists(home / "Quellora"));
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(SettingsFileTest, MissingFoldersGiveStartupFailed) {
  // The initialisers are the home folder, then the data folder. A fresh record needs both, since
  // its workspace lies in one and its state path in the other.
  EXPECT_EQ(default_relay_config({std::nullopt, folders.app_data}).error_text(),
            "quellora:startup_failed");
  EXPECT_EQ(default_relay_config({home, std::nullopt}).error_text(), "quellora:startup_failed");
  // In test mode the settings path comes from the environment, so a missing data folder shows up
  // in config_path only once test mode is off.
  env.unset("TAMBRIX_TEST_MODE");
  EXPECT_EQ(config_path({home, std::nullopt}).error_text(), "quellora:startup_failed");
  EXPECT_EQ(load_config({home, std::nullopt}).error_text(), "quellora:startup_failed");
}

TEST_F(SettingsFileTest, UnusableTestModePathGivesStartupFailed) {
  // In order: unset, empty, two relative paths, and an absolute path that is not valid UTF-8.
  const std::optional<std::string> values[] = {std::nullopt, "", "relative/config.json",
                                               "config.json", "/tmp/\xFF/config.json"};
  for (const auto& value : values) {
    SCOPED_TRACE(value.value_or("<unset>"));
    if (value) {
      env.set("TAMBRIX_CONFIG_PATH", *value);
    } else {
      env.unset("TAMBRIX_CONFIG_PATH");
    }
    EXPECT_EQ(config_path(folders).error_text(), "quellora:startup_failed");
    EXPECT_EQ(load_config(folders).error_text(), "quellora:startup_failed");
    EXPECT_EQ(save_config(folders, stored_record()).error_text(), "quellora:startup_failed");
  }
  // Never the normal place instead.
  EXPECT_FALSE(fs::exists(*folders.app_data / "config.json"));
}

TEST_F(SettingsFileTest, OnlyExactlyOneTurnsOnTestMode) {
  // "1 " and "10" show that the whole value is compared, not a prefix, and "true" that no other
  // spelling counts.
  for (const char* value : {"true", "1 ", "10", "0", ""}) {
    SCOPED_TRACE(value);
    env.set("TAMBRIX_TEST_MODE", value);
    EXPECT_FALSE(is_test_mode());
    auto path = config_path(folders);
    ASSERT_TRUE(path.ok());
    // TAMBRIX_CONFIG_PATH is still set by the fixture here, so this also shows that it is ignored
    // outside test mode.
    EXPECT_EQ(*path, *folders.app_data / "config.json");
  }
  env.unset("TAMBRIX_TEST_MODE");
  EXPECT_FALSE(is_test_mode());
  env.set("TAMBRIX_TEST_MODE", "1");
  EXPECT_TRUE(is_test_mode());
}

TEST_F(SettingsFileTest, NormalModeKeepsTheFileInTheDataFolder) {
  env.unset("TAMBRIX_TEST_MODE");
  auto loaded = load_config(folders);
  ASSERT_TRUE(loaded.ok()) << loaded.error_text();
  EXPECT_EQ(file_mode(*folders.app_data / "config.json"), 0600u);
  // The fixture's TAMBRIX_CONFIG_PATH still names this file, but without test mode it must have no
  // effect.
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(SettingsFileTest, ProcessFoldersComeFromHomeAndTheDataHome) {
  env.unset("TAMBRIX_TEST_MODE");
  struct Case {
    const char* name;
    // No value means XDG_DATA_HOME is unset, which must lead to .local/share under HOME.
    std::optional<fs::path> data_home;
    fs::path expected;
  } cases[] = {
      {"default data home", std::nullopt, home / ".local/share/app.quellora.desktop/config.json"},
      {"own data home", root / "xdg-data", root / "xdg-data/app.quellora.desktop/config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.data_home) {
      env.set("XDG_DATA_HOME", c.data_home->string());
    } else {
      env.unset("XDG_DATA_HOME");
    }
    // The folders are worked out anew for each case, after the environment has changed. The two
    // cases expect different files, so each load is a first start.
    auto loaded = load_config(system_settings_folders());
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    EXPECT_EQ(file_mode(c.expected), 0600u);
    EXPECT_EQ(read_file(c.expected), record_bytes(*loaded));
    // In the second case this folder is left over from the first, so a first start must also
    // accept a working folder that already exists.
    EXPECT_EQ(loaded->workspace, (home / "Quellora").string());
    EXPECT_EQ(loaded->state_path, (c.expected.parent_path() / "relay-outbox.json").string());
  }
}

TEST_F(SettingsFileTest, TestPathParentsAreCreated) {
  // Two missing folder levels, and a file name without an extension, to show that the name need
  // not be config.json.
  config = root / "a" / "b" / "settings";
  env.set("TAMBRIX_CONFIG_PATH", config.string());
  ASSERT_TRUE(load_config(folders).ok());
  EXPECT_EQ(file_mode(config), 0600u);
}

TEST_F(SettingsFileTest, TemporaryAndBackupNames) {
  // The temporary name swaps the last extension for .json.tmp, while the backup name adds .bak to
  // the full name. So a.b.c gives a.b.json.tmp but a.b.c.bak. In .hidden the leading dot starts
  // the name, not an extension, so nothing is cut off.
  struct Case {
    const char* path;
    const char* temp;
    const char* backup;
  } cases[] = {
      {"/d/config.json", "/d/config.json.tmp", "/d/config.json.bak"},
      {"/d/settings", "/d/settings.json.tmp", "/d/settings.bak"},
      {"/d/a.b.c", "/d/a.b.json.tmp", "/d/a.b.c.bak"},
      {"/d/.hidden", "/d/.hidden.json.tmp", "/d/.hidden.bak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_temp_path(c.path), fs::path(c.temp)) << c.path;
    EXPECT_EQ(config_backup_path(c.path), fs::path(c.backup)) << c.path;
  }
  // A number goes after .bak. The unnumbered name is the first choice, and 1 is the next when that
  // one is taken.
  EXPECT_EQ(config_backup_path("/d/config.json", 1), fs::path("/d/config.json.bak.1"));
  EXPECT_EQ(config_backup_path("/d/config.json", 12), fs::path("/d/config.json.bak.12"));
}

TEST_F(SettingsFileTest, FolderWhosePathIsNotUtf8CannotHoldSettings) {
  // No value means nothing stands in the way. Folders that are absent count as fit here; other
  // functions report them as a start-up failure.
  EXPECT_EQ(folder_unfit_for_settings(folders), std::nullopt);
  EXPECT_EQ(folder_unfit_for_settings({}), std::nullopt);
  // The byte ff never occurs in UTF-8. In the next check c3 opens a two-byte character but "("
  // cannot continue it, while c3 bc in the last one is a complete character.
  EXPECT_EQ(folder_unfit_for_settings({fs::path("/home/\xff"), folders.app_data}), "home folder");
  EXPECT_EQ(folder_unfit_for_settings({folders.home, fs::path("/data/\xc3(")}), "data folder");
  EXPECT_EQ(folder_unfit_for_settings({fs::path("/home/J\xc3\xbcrgen"), folders.app_data}),
            std::nullopt);

  // Such a home folder makes the first start's save fail; nothing half-written is left.
  fs::path odd_home = root / "home-\xff";
  fs::create_directories(odd_home);
  // The home path becomes part of the fresh record's workspace, and JSON text has to be UTF-8, so
  // this record cannot be written. The settings path itself is fine, hence the save error and not
  // the start-up error.
  folders.home = odd_home;
  EXPECT_EQ(load_config(folders).error_text(), "quellora:settings_save_failed");
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(config_temp_path(config)));
}

TEST_F(SettingsFileTest, SavingToTheRootFails) {
  // The root is an absolute path, so it is accepted as a settings path, unlike the relative ones
  // above, and only the save itself fails.
  env.set("TAMBRIX_CONFIG_PATH", "/");
  EXPECT_EQ(save_config(folders, stored_record()).error_text(), "quellora:settings_save_failed");
}

TEST_F(SettingsFileTest, SavedRecordReadsBackEqual) {
  RelayConfig record = stored_record();
  // Quotes need escaping in JSON and the other letters take several bytes in UTF-8, so both must
  // survive the round trip. The folder has to exist, or validation would refuse the record.
  fs::path odd = home / "Проекты \"q\" ü";
  fs::create_directories(odd);
  record.workspace = odd.string();
  ASSERT_TRUE(save_config(folders, record).ok());
  EXPECT_EQ(file_mode(config), 0600u);
  EXPECT_EQ(read_file(config), record_bytes(record));
  auto loaded = load_config(folders);
  ASSERT_TRUE(loaded.ok()) << loaded.error_text();
  EXPECT_EQ(*loaded, record);
}

// A load reuses the record parsed from an unchanged file; whatever changes the file from
// outside must still show at the next load.
TEST_F(SettingsFileTest, AnOutsideChangeShowsAtTheNextLoad) {
  // Uses EXPECT_EQ because ASSERT_EQ can only be used in a function that returns void, and this
  // one returns the time.
  const auto modified = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim;
  };
  // Sets access and modification time together, so a case can make a changed file look as old as
  // the one it replaces.
  const auto set_modified = [](const fs::path& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  struct Case {
    const char* name;
    bool keep_every_reading;  // even one made just after the file changed
    std::string email;        // the changed record's account
    // Puts `bytes` in place of the file that was last modified at `before`.
    std::function<void(const std::string& bytes, timespec before)> change;
  };
  const std::vector<Case> cases = {
      {"rewritten in place to another size, its time kept", true, "anna@example.com",
       [&](const std::string& bytes, timespec before) {
         write_file(config, bytes);
         set_modified(config, before);
       }},
      {"replaced by a rename, same size and time", true, "bna@example.com",
       [&](const std::string& bytes, timespec before) {
         // The new file is a different inode, which is what sets it apart when size and
         // modification time are both the same.
         const fs::path next = config.parent_path() / "next.json";
         write_file(next, bytes);
         set_modified(next, before);
         fs::rename(next, config);
       }},
      {"rewritten in place, same size, a nanosecond later", true, "bna@example.com",
       [&](const std::string& bytes, timespec before) {
         write_file(config, bytes);
         // The remainder keeps the field below one billion, as utimensat requires: 999999999
         // becomes 0. The seconds are not carried, since any time other than the old one will do.
         before.tv_nsec = (before.tv_nsec + 1) % 1000000000;
         set_modified(config, before);
       }},
      {"rewritten in place, same size and time, right after the reading", false, "bna@example.com",
       [&](const std::string& bytes, timespec before) {
         // Size and modification time both match the old file, so this case depends on the earlier
         // reading not having been kept.
         write_file(config, bytes);
         set_modified(config, before);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A margin far beyond this test's run: however slowly it runs, the file read here changed
    // too recently to be kept, as a file read right after its change is.
    set_settings_reuse_margin_for_testing(c.keep_every_reading ? std::chrono::nanoseconds(0)
                                                               : std::chrono::hours(1));
    RelayConfig first = stored_record();
    write_config(record_bytes(first));
    auto loaded = load_config(folders);
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    EXPECT_EQ(*loaded, first);
    // Unchanged, it loads the same again.
    EXPECT_EQ(load_config(folders).value(), first);

    RelayConfig second = first;
    second.account_email = c.email;
    // The modification time is read before the change runs, because arguments are evaluated before
    // the call.
    c.change(record_bytes(second), modified(config));
    loaded = load_config(folders);
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    EXPECT_EQ(*loaded, second);
  }
  set_settings_reuse_margin_for_testing(std::chrono::seconds(2));
}

TEST_F(SettingsFileTest, AnUnchangedFileIsStillValidatedAtEveryLoad) {
  // With a margin of zero even a file written just now is kept for reuse, so the second load works
  // from the record parsed by the first.
  set_settings_reuse_margin_for_testing(std::chrono::nanoseconds(0));
  const RelayConfig record = stored_record();
  write_config(record_bytes(record));
  ASSERT_TRUE(load_config(folders).ok());
  // This leaves the settings file unchanged, so only checking the reused record again can reveal
  // the missing folder.
  fs::remove(home / "work");
  auto loaded = load_config(folders);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error_text(), "quellora:workspace_invalid");
  set_settings_reuse_margin_for_testing(std::chrono::seconds(2));
}

TEST_F(SettingsFileTest, LegacyOriginVariantsMoveToTheOfficialOrigin) {
  // The variants differ from the plain origin in letter case, surrounding white space (a no-break
  // space and a tab among it) and trailing slashes, none of which may prevent the move.
  for (const char* origin : {"https://relay.quellora.app", "HTTPS://Relay.Quellora.APP",
                             "  https://relay.quellora.app  ", "https://relay.quellora.app///",
                             "\u00A0https://relay.quellora.app/\t"}) {
    SCOPED_TRACE(origin);
    RelayConfig record = stored_record();
    record.server_url = origin;
    write_config(record_bytes(record));
    auto loaded = load_config(folders);
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    EXPECT_EQ(loaded->server_url, kOfficialServiceOrigin);
    // Apart from the origin, the record must come through unchanged.
    record.server_url = std::string(kOfficialServiceOrigin);
    EXPECT_EQ(*loaded, record);
    // The move is also saved to the file during the load. The old file did load, so no backup of
    // it is due.
    EXPECT_EQ(read_file(config), record_bytes(record));
    EXPECT_FALSE(fs::exists(config_backup_path(config)));
  }
}

TEST_F(SettingsFileTest, OtherOriginsAreNeitherMovedNorRewritten) {
  struct Case {
    const char* origin;
    // An empty code means the record must load. A path, an explicit port or a longer host name
    // makes a different origin, and so does plain http, which is refused as well.
    const char* code;
  } cases[] = {
      {"https://relay.quellora.app/v1", ""},
      {"https://relay.quellora.app:443", ""},
      {"https://relay.quellora.app.example", ""},
      {"  https://self-hosted.example  ", ""},
      {"http://relay.quellora.app", "quellora:server_https_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    RelayConfig record = stored_record();
    record.server_url = c.origin;
    // A layout the host never writes shows whether the file was rewritten.
    std::string bytes = relay_config_json(record).dump(4);
    write_config(bytes);
    auto loaded = load_config(folders);
    if (*c.code) {
      EXPECT_EQ(loaded.error_text(), c.code);
    } else {
      ASSERT_TRUE(loaded.ok()) << loaded.error_text();
      // An origin that is not moved keeps its surrounding spaces; the load does not tidy it.
      EXPECT_EQ(*loaded, record);
    }
    EXPECT_EQ(read_file(config), bytes);
  }
}

TEST_F(SettingsFileTest, FileThatDoesNotLoadIsLeftUntouched) {
  RelayConfig twice = stored_record();
  // The same browser id twice makes the whole record invalid; the duplicate is not dropped
  // silently.
  twice.browser_ids.push_back(twice.browser_ids.front());
  RelayConfig foreign_language = stored_record();
  foreign_language.ui_language = "de";
  RelayConfig lost_workspace = stored_record();
  lost_workspace.workspace = (home / "gone").string();
  struct Case {
    const char* name;
    // A std::string, so that the NUL case keeps the byte after the NUL; a C string would end there
    // and look like a good record.
    std::string bytes;
    const char* code;
  } cases[] = {
      {"empty", "", "quellora:settings_invalid"},
      {"white space", " \n\t ", "quellora:settings_invalid"},
      {"text after the record", record_bytes(stored_record()) + "\nx", "quellora:settings_invalid"},
      {"NUL and text after the record", record_bytes(stored_record()) + std::string(1, '\0') + "x",
       "quellora:settings_invalid"},
      {"not JSON", "{server_url:", "quellora:settings_invalid"},
      {"client twice", record_bytes(twice), "quellora:settings_invalid"},
      {"unknown language", record_bytes(foreign_language), "quellora:settings_invalid"},
      {"working folder gone", record_bytes(lost_workspace), "quellora:workspace_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.bytes);
    EXPECT_EQ(load_config(folders).error_text(), c.code);
    EXPECT_EQ(read_file(config), c.bytes);
    EXPECT_FALSE(fs::exists(config_temp_path(config)));
    // A failed load only reports the error. The backup is made later, by the save that replaces
    // the file.
    EXPECT_FALSE(fs::exists(config_backup_path(config)));
  }
}

TEST_F(SettingsFileTest, UnreadableFileGivesStartupFailed) {
  fs::create_directories(config);  // a folder where the file should be
  EXPECT_EQ(load_config(folders).error_text(), "quellora:startup_failed");
  EXPECT_TRUE(fs::is_directory(config));
  // The path is occupied, so this must not pass for a first start, which would have made the
  // working folder.
  EXPECT_FALSE(fs::exists(home / "Quellora"));
}

TEST_F(SettingsFileTest, UnusableWorkingFolderStopsTheFirstStart) {
  // A regular file with the folder's name keeps the folder from being created.
  write_file(home / "Quellora", "a file in the way");
  EXPECT_EQ(load_config(folders).error_text(), "quellora:startup_failed");
  // The working folder has to be ready before the record is saved, so that no settings file names
  // a folder that could not be made.
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(SettingsFileTest, DeletedFileIsRecreatedWithANewDeviceId) {
  auto first = load_config(folders);
  ASSERT_TRUE(first.ok());
  fs::remove(config);
  auto second = load_config(folders);
  ASSERT_TRUE(second.ok());
  // The same id would mean that the record kept from the deleted file had been handed out again.
  EXPECT_NE(first->device_id, second->device_id);
  EXPECT_EQ(read_file(config), record_bytes(*second));
}

TEST_F(SettingsFileTest, InvalidRecordIsNotSaved) {
  RelayConfig record = stored_record();
  ASSERT_TRUE(save_config(folders, record).ok());
  std::string bytes = read_file(config);
  fs::remove(home / "work");
  EXPECT_EQ(save_config(folders, record).error_text(), "quellora:workspace_invalid");
  record.server_url = "http://example.com";
  // The working folder is still missing here, so the record now has two faults, and the server
  // address is the one reported.
  EXPECT_EQ(save_config(folders, record).error_text(), "quellora:server_https_required");
  EXPECT_EQ(read_file(config), bytes);
  EXPECT_FALSE(fs::exists(config_temp_path(config)));
}

TEST_F(SettingsFileTest, UnknownMemberIsGoneAfterTheNextSave) {
  auto object = relay_config_json(stored_record());
  // The load tolerates a member it does not know, but the record has no field for it, so the next
  // save writes the file without it.
  object["legacy_flag"] = {{"nested", true}};
  write_config(object.dump(2));
  auto loaded = load_config(folders);
  ASSERT_TRUE(loaded.ok()) << loaded.error_text();
  ASSERT_TRUE(save_config(folders, *loaded).ok());
  EXPECT_THAT(read_file(config), ::testing::Not(HasSubstr("legacy_flag")));
  EXPECT_EQ(read_file(config), record_bytes(stored_record()));
}

TEST_F(SettingsFileTest, StaleTemporaryFileIsReplacedWithAPrivateOne) {
  fs::create_directories(config.parent_path());
  write_file(config_temp_path(config), "stale bytes from a failed save, longer than the record");
  ::chmod(config_temp_path(config).c_str(), 0666);
  ASSERT_TRUE(save_config(folders, stored_record()).ok());
  // Reopening the leftover file would keep its 0666 mode, because a creation mode applies only to
  // a file that is newly made.
  EXPECT_EQ(file_mode(config), 0600u);
  EXPECT_EQ(read_file(config), record_bytes(stored_record()));
  EXPECT_FALSE(fs::exists(config_temp_path(config)));
}

// A leftover link or folder at the temporary path is removed itself, never followed; the save
// goes through instead of failing at every later try.
TEST_F(SettingsFileTest, LeftoverAtTheTemporaryPathIsRemovedNotFollowed) {
  fs::create_directories(config.parent_path());
  fs::path victim = root / "victim";
  write_file(victim, "someone else's file");
  ::chmod(victim.c_str(), 0644);
  struct Case {
    const char* name;
    std::function<void()> leave;
  } cases[] = {
      {"link to another file", [&] { fs::create_symlink(victim, config_temp_path(config)); }},
      {"folder", [&] { fs::create_directory(config_temp_path(config)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a settings file, so the one found afterwards must come from this
    // save.
    fs::remove(config);
    c.leave();
    ASSERT_TRUE(save_config(folders, stored_record()).ok());
    EXPECT_EQ(read_file(config), record_bytes(stored_record()));
    EXPECT_EQ(file_mode(config), 0600u);
    // symlink_status looks at the link itself, so a link left at the temporary path would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(config_temp_path(config))));
    EXPECT_EQ(read_file(victim), "someone else's file");
    // Checks that no mode change reached the target through the link, just as the line above does
    // for its content.
    EXPECT_EQ(file_mode(victim), 0644u);
  }
}

// Whatever sits at the settings path, loading answers at once and holds no more than a
// settings file's worth of bytes.
TEST_F(SettingsFileTest, SettingsPathThatIsNoFileFailsAtOnce) {
  // Opening a FIFO to read normally waits for a writer, and /dev/zero never ends, so a plain open
  // and read would hang or fill memory on these.
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", config); }},
      {"file larger than any record",
       [&] {
         write_file(config, "");
         // One byte over 16 MiB, or 16777217 bytes. Growing the empty file this way makes the size
         // without writing the data.
         fs::resize_file(config, (std::size_t{16} << 20) + 1);
       }},
  };
  fs::create_directories(config.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the FIFO or the link itself, not what the link points to; on the first pass there is
    // nothing to remove, which is no error.
    fs::remove(config);
    c.make();
    EXPECT_EQ(load_config(folders).error_text(), "quellora:startup_failed");
    EXPECT_FALSE(fs::exists(home / "Quellora"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(config_backup_path(config))));
  }
}

TEST_F(SettingsFileTest, FileThatFailedToLoadIsKeptBeforeItIsReplaced) {
  RelayConfig lost_workspace = stored_record();
  lost_workspace.workspace = (home / "gone").string();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not a record", "{\"device_id\": \"dev_only\", "},
      {"does not validate", record_bytes(lost_workspace)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a settings path of its own.
    config = root / c.name / "config.json";
    env.set("TAMBRIX_CONFIG_PATH", config.string());
    write_config(c.bytes);
    // Takes the unnumbered backup name, so the file that fails to load has to go to .bak.1.
    write_file(config_backup_path(config), "an older backup");
    ASSERT_FALSE(load_config(folders).ok());
    // Start-up goes on with a fresh record in memory; the first save replaces the file. The
    // older backup stays: the new one takes the next free name.
    auto fresh = default_relay_config(folders);
    ASSERT_TRUE(fresh.ok());
    // Building a fresh record creates no folder, and the save refuses a record whose working
    // folder is missing.
    fs::create_directories(fresh->workspace);
    ASSERT_TRUE(save_config(folders, *fresh).ok());
    EXPECT_EQ(read_file(config_backup_path(config)), "an older backup");
    EXPECT_EQ(read_file(config_backup_path(config, 1)), c.bytes);
    EXPECT_EQ(read_file(config), record_bytes(*fresh));
    // Later saves replace a good file and leave the backups alone.
    ASSERT_TRUE(save_config(folders, stored_record()).ok());
    EXPECT_EQ(read_file(config_backup_path(config)), "an older backup");
    EXPECT_EQ(read_file(config_backup_path(config, 1)), c.bytes);
    // The failure must be forgotten once the file has been replaced, or this later save would have
    // made a third backup.
    EXPECT_FALSE(fs::exists(config_backup_path(config, 2)));
  }
}

// Each file that fails to load is kept: a second failure never replaces the first one's backup.
TEST_F(SettingsFileTest, EveryFileThatFailedToLoadKeepsABackupOfItsOwn) {
  const std::string broken[] = {"{\"device_id\": \"dev_first\", ", "{\"server_url\": 2}",
                                "not JSON at all"};
  for (const auto& bytes : broken) {
    // Overwrites the good file saved in the round before, so each round must notice a new failure
    // at a path that was fine a moment ago.
    write_config(bytes);
    ASSERT_EQ(load_config(folders).error_text(), "quellora:settings_invalid");
    auto fresh = default_relay_config(folders);
    ASSERT_TRUE(fresh.ok());
    fs::create_directories(fresh->workspace);
    ASSERT_TRUE(save_config(folders, *fresh).ok());
  }
  // Backups fill the names in order of failure: the first has no number, the second gets 1 and the
  // third gets 2.
  EXPECT_EQ(read_file(config_backup_path(config)), broken[0]);
  EXPECT_EQ(read_file(config_backup_path(config, 1)), broken[1]);
  EXPECT_EQ(read_file(config_backup_path(config, 2)), broken[2]);
  EXPECT_EQ(file_mode(config_backup_path(config, 2)), 0600u);

  // A name taken by anything (here a link) is skipped, never written through.
  fs::create_symlink(root / "elsewhere", config_backup_path(config, 3));
  // The link points at nothing, so a check that follows links would take .bak.3 for free. It has
  // to count as taken, which leaves .bak.4.
  write_config("broken once more");
  ASSERT_FALSE(load_config(folders).ok());
  ASSERT_TRUE(save_config(folders, stored_record()).ok());
  EXPECT_EQ(read_file(config_backup_path(config, 4)), "broken once more");
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
}

TEST_F(SettingsFileTest, FileThatFailedToLoadIsKeptEvenWhenItWouldLoadByTheSave) {
  // The working folder sits on a drive that is mounted only after start-up.
  const std::string bytes = record_bytes(stored_record());
  write_config(bytes);
  // Moves the folder away for the load and back before the save, so the file itself is valid again
  // when it is replaced. Only the memory of the failed load can tell the save to keep a copy.
  fs::rename(home / "work", home / "unmounted");
  ASSERT_EQ(load_config(folders).error_text(), "quellora:workspace_invalid");
  fs::rename(home / "unmounted", home / "work");

  auto fresh = default_relay_config(folders);
  ASSERT_TRUE(fresh.ok());
  fs::create_directories(fresh->workspace);
  ASSERT_TRUE(save_config(folders, *fresh).ok());
  EXPECT_EQ(read_file(config_backup_path(config)), bytes);
  EXPECT_EQ(read_file(config), record_bytes(*fresh));

  // Once replaced, the file is an ordinary one again.
  fs::remove(config_backup_path(config));
  // The backup was removed first, so a failure still remembered would show up as a new one here.
  ASSERT_TRUE(save_config(folders, stored_record()).ok());
  EXPECT_FALSE(fs::exists(config_backup_path(config)));
}

TEST_F(SettingsFileTest, FileThatWouldNotLoadIsKeptWithoutAnEarlierLoad) {
  RelayConfig legacy = stored_record();
  // An upper-case scheme, a trailing slash and spaces: a spelling that the load moves to the
  // official origin.
  legacy.server_url = " HTTPS://relay.quellora.app/ ";
  RelayConfig legacy_lost_workspace = legacy;
  legacy_lost_workspace.workspace = (home / "gone").string();
  struct Case {
    const char* name;
    std::string bytes;
    // Whether a backup is due depends on whether the file would load, with the origin move taken
    // into account. A legacy origin alone is no reason for one, but a missing working folder is.
    bool kept;
  } cases[] = {
      {"not a record", "{\"server_url\": 1}", true},
      {"legacy origin, working folder gone", record_bytes(legacy_lost_workspace), true},
      {"legacy origin that loads", record_bytes(legacy), false},
      {"good record", record_bytes(stored_record()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a settings path of its own, which this process has never loaded.
    config = root / c.name / "config.json";
    env.set("TAMBRIX_CONFIG_PATH", config.string());
    write_config(c.bytes);
    RelayConfig replacement = stored_record();
    // An id of its own makes the new bytes differ from all the planted ones, so the check of the
    // file proves it was replaced.
    replacement.device_id = "replacement";
    ASSERT_TRUE(save_config(folders, replacement).ok());
    EXPECT_EQ(read_file(config), record_bytes(replacement));
    if (c.kept) {
      EXPECT_EQ(read_file(config_backup_path(config)), c.bytes);
    } else {
      EXPECT_FALSE(fs::exists(config_backup_path(config)));
    }
  }
}

TEST_F(SettingsFileTest, GoodFileIsReplacedWithoutBackup) {
  ASSERT_TRUE(load_config(folders).ok());
  ASSERT_TRUE(save_config(folders, stored_record()).ok());
  EXPECT_FALSE(fs::exists(config_backup_path(config)));
}

TEST_F(SettingsFileTest, ConcurrentWritersNeverShareTheTemporaryFile) {
  ASSERT_TRUE(load_config(folders).ok());
  std::vector<RelayConfig> records;
  for (int i = 0; i < 8; ++i) {
    // The records are built before any thread starts, because stored_record also creates folders.
    RelayConfig record = stored_record();
    record.device_id = "writer-" + std::to_string(i);
    records.push_back(record);
  }
  // One counter per thread, so no lock is needed; they are read only after the joins.
  std::vector<int> failures(records.size(), 0);
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    writers.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        if (!save_config(folders, records[i]).ok()) ++failures[i];
        // Another thread may have saved in between, so only success is checked, not which record
        // comes back.
        if (!load_config(folders).ok()) ++failures[i];
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(failures[i], 0) << i;
  // Whichever writer came last, the file must equal one whole record and not a mixture of several.
  auto final_record = read_relay_config_text(read_file(config));
  ASSERT_TRUE(final_record.ok());
  EXPECT_NE(std::find(records.begin(), records.end(), *final_record), records.end());
  EXPECT_FALSE(fs::exists(config_temp_path(config)));
}

// Two hosts that do not see each other's single-instance lock save the one settings file: no
// save fails on the other's temporary file, and no load ever meets a half-written file.
// Each waits for the other's save however long a busy disk takes to flush it: the patience
// here only bounds a hang (the patience itself is shown by the lock held below).
TEST_F(SettingsFileTest, TwoProcessesSavingAtOnceTakeTurns) {
  // Creates the settings file before the fork, so neither process goes through a first start.
  ASSERT_TRUE(load_config(folders).ok());
  // Run by both processes. It counts failures instead of asserting, since a test failure noted in
  // the child would not reach the parent.
  auto rounds = [&](const std::string& device_id) {
    RelayConfig record = stored_record();
    record.device_id = device_id;
    int failures = 0;
    for (int round = 0; round < 200; ++round) {
      if (!save_config(folders, record, std::chrono::minutes(2)).ok()) ++failures;
      if (!load_config(folders).ok()) ++failures;
    }
    return failures;
  };
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  // _exit ends the child without destructors or exit handlers, so its copies of the fixture
  // members, root among them, are not torn down while the parent still uses the folder. The exit
  // status carries its result.
  if (other == 0) ::_exit(rounds("dev_11111111111111111111111111111111") == 0 ? 0 : 1);
  // Does not stop the test on failure, so the child is still waited for below.
  EXPECT_EQ(rounds("dev_22222222222222222222222222222222"), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
  EXPECT_TRUE(read_relay_config_text(read_file(config)).ok());
  EXPECT_FALSE(fs::exists(config_temp_path(config)));
}

// Another process holds the lock file and never lets go: a save fails with the save error
// rather than wait for it, the first start's save too (briefly, as the start-up waits), loads
// that write nothing go on, and once the holder ends saves work again.
TEST_F(SettingsFileTest, ALockHeldByAnotherProcessFailsTheSaveInsteadOfHoldingIt) {
  const RelayConfig record = stored_record();
  RelayConfig changed = record;
  changed.ui_language = "fr";
  {
    LockHolder other(config_lock_path(config));
    // Stops here if the lock was not obtained, since the failures expected below would then have
    // no cause.
    ASSERT_TRUE(other.holds());
    // With no settings file yet, this load has to save a fresh record and therefore needs the
    // lock.
    EXPECT_EQ(load_config(folders, kStartupSettingsLockPatience).error_text(),
              "quellora:settings_save_failed");
    EXPECT_FALSE(fs::exists(config));

    // Planted directly, because a save could not get past the lock. Loading this good file writes
    // nothing and so does not need it.
    write_config(record_bytes(record));
    auto loaded = load_config(folders);
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    EXPECT_EQ(*loaded, record);
    EXPECT_EQ(save_config(folders, changed).error_text(), "quellora:settings_save_failed");
    EXPECT_EQ(read_file(config), record_bytes(record));
  }
  // The holder was killed and reaped at the end of the block above, so the lock is free again.
  ASSERT_TRUE(save_config(folders, changed).ok());
  EXPECT_EQ(*load_config(folders), changed);
}

}  // namespace
}  // namespace quellora
