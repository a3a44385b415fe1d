// keep-awake.json: the forms that are read, the defaults and the error flag, the exact bytes
// written, and that a failed save never harms the old file.
#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_file.h"
#include "shell/keep_awake/keep_awake_preferences.h"
#include "support/file_util.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

using testing::TempDir;
using Prefs = KeepAwakePreferences;
// The tests take the settings file step by step: parsing a text, loading from a path, finding the
// path, saving, and writing a file atomically. The parser answers nullopt for a refused text, and
// the loader turns that into default preferences with save_error set. Saving writes one compact
// form, which the loader must read back. Tests that touch the disk use their own temporary folder
// and check it with plain stream helpers, not with the code under test.
constexpr auto kOff = KeepAwakeMode::off;
constexpr auto kAc = KeepAwakeMode::ac_power;
constexpr auto kAlways = KeepAwakeMode::always;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// loaded at once.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Sorted because a directory is listed in no fixed order. Names that start with a dot are
// included, so a leftover temporary file is seen.
std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(KeepAwakePreferences, AcceptedAndRefusedForms) {
  struct Case {
    const char* text;
    std::optional<Prefs> expected;
  };
  // A mode is a string or an object with that one name and null. The whole may be an object, an
  // array in the order mode then prevent_lock, or the mode alone. A missing prevent_lock means
  // false, a missing mode is refused. Unknown keys are skipped, even with duplicates inside them,
  // but a repeated known key is refused. So ["ac_power",true] gives ac_power with the lock
  // prevented, and [true,"always"] gives nullopt.
  const Case cases[] = {
      {R"({"mode":"always","prevent_lock":true})", Prefs{kAlways, true}},
      {R"({"prevent_lock":true,"mode":"off"})", Prefs{kOff, true}},
      {R"({"mode":"ac_power"})", Prefs{kAc, false}},
      {R"({"mode":"always","prevent_lock":false,"extra":{"a":1,"a":2}})", Prefs{kAlways, false}},
      {R"({"mode":{"ac_power":null},"prevent_lock":true})", Prefs{kAc, true}},
      {R"(["always"])", Prefs{kAlways, false}},
      {R"(["ac_power",true])", Prefs{kAc, true}},
      {R"([{"off":null},false])", Prefs{kOff, false}},
      {R"("always")", Prefs{kAlways, false}},
      {" \n\t\"ac_power\"\n ", Prefs{kAc, false}},
      {R"({"always":null})", Prefs{kAlways, false}},
      // Refused: every one of these reads as the defaults with the error flag.
      {R"({"mode":"off","mode":"always"})", std::nullopt},
      {R"({"mode":"always","prevent_lock":true,"prevent_lock":false})", std::nullopt},
      {R"({"mode":{"off":null,"off":null}})", std::nullopt},
      {R"("Always")", std::nullopt},
      {R"({"mode":"always","prevent_lock":"true"})", std::nullopt},
      {R"({"mode":"always","prevent_lock":1})", std::nullopt},
      {R"({"prevent_lock":true})", std::nullopt},
      {R"({"mode":{"always":1}})", std::nullopt},
      {R"({"mode":{"always":null,"off":null}})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["always",true,true])", std::nullopt},
      {R"([true,"always"])", std::nullopt},
      {"", std::nullopt},
      {R"({"mode":"always"} x)", std::nullopt},
      {R"({"mode":"always"}{})", std::nullopt},
      {"null", std::nullopt},
      {"{\"mode\":\"always\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_keep_awake_preferences(c.text), c.expected);
  }
}

TEST(KeepAwakePreferences, LoadingGivesDefaultsAndTheErrorFlag) {
  TempDir dir;
  const auto path = dir.path() / "keep-awake.json";
  // No file: the first start, no error, and nothing is created.
  auto loaded = load_keep_awake_preferences(path);
  EXPECT_EQ(loaded.preferences, Prefs{});
  // Only the flag separates a first start from a failed read, since both give the default
  // preferences.
  EXPECT_FALSE(loaded.save_error);
  EXPECT_FALSE(std::filesystem::exists(path));
  // No path at all.
  loaded = load_keep_awake_preferences(std::nullopt);
  EXPECT_EQ(loaded.preferences, Prefs{});
  EXPECT_TRUE(loaded.save_error);
  // A readable file.
  write(path, R"("always")");
  loaded = load_keep_awake_preferences(path);
  EXPECT_EQ(loaded.preferences, (Prefs{kAlways, false}));
  EXPECT_FALSE(loaded.save_error);
  // Invalid content.
  write(path, "{not json");
  loaded = load_keep_awake_preferences(path);
  EXPECT_EQ(loaded.preferences, Prefs{});
  EXPECT_TRUE(loaded.save_error);
  // A path that cannot be read as a file.
  std::filesystem::remove(path);
  // Something exists at the path now, so this does not count as a first start and the flag is set.
  std::filesystem::create_directory(path);
  loaded = load_keep_awake_preferences(path);
  EXPECT_EQ(loaded.preferences, Prefs{});
  EXPECT_TRUE(loaded.save_error);
}

TEST(KeepAwakePreferences, PathSitsBesideTheSettingsFile) {
  TempDir dir;
  setenv("TAMBRIX_TEST_MODE", "1", 1);
  // The cfg folder is not created, so the path must come from the variable alone, without a look
  // at the disk.
  setenv("TAMBRIX_CONFIG_PATH", (dir.path() / "cfg" / "config.json").c_str(), 1);
  EXPECT_EQ(keep_awake_preferences_path(SettingsFolders{}), dir.path() / "cfg" / "keep-awake.json");
  // A relative path gives no path at all, which the loader answers with defaults and the error
  // flag.
  setenv("TAMBRIX_CONFIG_PATH", "relative/config.json", 1);
  EXPECT_EQ(keep_awake_preferences_path(SettingsFolders{}), std::nullopt);
  // The environment belongs to the whole process, so a value left set would reach tests that run
  // later.
  unsetenv("TAMBRIX_CONFIG_PATH");
  unsetenv("TAMBRIX_TEST_MODE");
}

TEST(KeepAwakePreferences, SavingWritesTheCompactObjectIntoANewFolder) {
  TempDir dir;
  // Two levels of folders are missing, and the save has to create both.
  const auto path = dir.path() / "not" / "yet" / "keep-awake.json";
  ASSERT_TRUE(save_keep_awake_preferences(path, {kAc, true}).ok());
  EXPECT_EQ(read(path), R"({"mode":"ac_power","prevent_lock":true})");
  // The same content again, this time over an existing file, must succeed and leave the same
  // bytes.
  ASSERT_TRUE(save_keep_awake_preferences(path, {kAc, true}).ok());
  EXPECT_EQ(read(path), R"({"mode":"ac_power","prevent_lock":true})");
  ASSERT_TRUE(save_keep_awake_preferences(path, {kOff, false}).ok());
  EXPECT_EQ(read(path), R"({"mode":"off","prevent_lock":false})");
  // Three saves leave one name, so no temporary file stays behind.
  EXPECT_EQ(folder_names(path.parent_path()), std::vector<std::string>{"keep-awake.json"});
  EXPECT_EQ(load_keep_awake_preferences(path).preferences, (Prefs{kOff, false}));
}

TEST(KeepAwakePreferences, AFailedRenameLeavesTheOldEntryAndNoTemporaryFile) {
  TempDir dir;
  // A non-empty folder where the file should be: the rename over it fails.
  const auto path = dir.path() / "keep-awake.json";
  std::filesystem::create_directory(path);
  // Serves as a marker: if the save emptied or replaced the folder, reading it back would fail.
  write(path / "inside", "old");
  auto saved = save_keep_awake_preferences(path, {kAlways, true});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error_text(), "quellora:keep_awake_failed");
  EXPECT_EQ(read(path / "inside"), "old");
  // A temporary file left in the folder would appear here as a second name.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"keep-awake.json"});
}

TEST(KeepAwakePreferences, AnExclusiveTemporaryNameThatIsTakenIsLeftAlone) {
  // A taken name must be refused whether a file or a folder holds it, since opening each of them
  // can fail in its own way.
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "an empty folder at the name" : "a file at the name");
    TempDir dir;
    const auto target = dir.path() / "keep-awake.json";
    const auto taken = dir.path() / ".keep-awake-0000000000000001.tmp";
    write(target, "old");
    if (folder)
      std::filesystem::create_directory(taken);
    else
      write(taken, "someone else's");
    AtomicWriteOptions options;
    options.temp_path = taken;
    // The name must be created new. Without this the write could reuse the entry that is already
    // there.
    options.exclusive = true;
    EXPECT_FALSE(write_file_atomically(target, "new", Error{"failed"}, options).ok());
    // Cleaning up after the failure must not remove an entry that this write did not create.
    EXPECT_TRUE(std::filesystem::exists(taken));
    if (!folder) {
      EXPECT_EQ(read(taken), "someone else's");
    }
    // The write gave up before the target was replaced, so the old content is whole.
    EXPECT_EQ(read(target), "old");
  }
}

}  // namespace
}  // namespace quellora
