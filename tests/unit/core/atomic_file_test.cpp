#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/file_util.h"
#include "support/temp_dir.h"
#include "support/without_file_overrides.h"

namespace quellora {
namespace {

using testing::file_mode;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const Error kFailure = error_code("settings_save_failed");

TEST(AtomicFile, ReplacesContentAndForcesModeOfStaleTempFile) {
  TempDir dir;
  auto target = dir / "config.json";
  write_file(target, "old");
  write_file(dir / "config.json.tmp", "stale");
  ::chmod((dir / "config.json.tmp").c_str(), 0666);

  ASSERT_TRUE(write_file_atomically(target, "new", kFailure).ok());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(file_mode(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));
}

// A leftover entry at the temporary name is removed itself, never written through, and the
// write goes on; otherwise every later write would fail for good.
TEST(AtomicFile, LeftoverThatIsNotAFileIsRemovedNotFollowed) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& temp, const std::filesystem::path& victim);
  } cases[] = {
      {"link to a file",
       [](const auto& temp, const auto& victim) { std::filesystem::create_symlink(victim, temp); }},
      {"dangling link",
       [](const auto& temp, const auto& victim) {
         std::filesystem::create_symlink(victim.string() + "-missing", temp);
       }},
      {"link to a folder",
       [](const auto& temp, const auto& victim) {
         std::filesystem::create_directory(victim.string() + "-dir");
         std::filesystem::create_directory_symlink(victim.string() + "-dir", temp);
       }},
      {"empty folder",
       [](const auto& temp, const auto&) { std::filesystem::create_directory(temp); }},
      // Opening a FIFO for writing would wait for a reader forever.
      {"FIFO", [](const auto& temp, const auto&) { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto target = dir / "config.json";
    auto temp = dir / "config.json.tmp";
    auto victim = dir / "victim";
    write_file(target, "old");
    write_file(victim, "untouched");
    ::chmod(victim.c_str(), 0644);
    c.make(temp, victim);

    ASSERT_TRUE(write_file_atomically(target, "new", kFailure).ok());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(file_mode(target), 0600u);
    EXPECT_EQ(read_file(victim), "untouched");
    EXPECT_EQ(file_mode(victim), 0644u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
  }
}

// Only the entry itself is removed: a folder with something in it stays, and the write fails.
TEST(AtomicFile, LeftoverFolderWithContentIsKept) {
  TempDir dir;
  auto target = dir / "config.json";
  write_file(target, "old");
  std::filesystem::create_directories(dir / "config.json.tmp" / "inside");

  EXPECT_FALSE(write_file_atomically(target, "new", kFailure).ok());
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "config.json.tmp" / "inside"));
}

// The temporary file cannot be made in a folder its owner may not write: also as root.
TEST(AtomicFile, FailureInReadOnlyFolderLeavesTargetAlone) {
  TempDir dir;
  auto target = dir / "config.json";
  write_file(target, "old");
  ::chmod(dir.path().c_str(), 0500);
  {
    testing::WithoutFileOverrides held_to_the_bits;
    ASSERT_TRUE(held_to_the_bits.bound());
    EXPECT_FALSE(write_file_atomically(target, "new", kFailure).ok());
  }
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));
}

// Fails after the temporary file was written, also for root: a folder cannot be renamed over.
TEST(AtomicFile, FailedRenameLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "config.json";
  std::filesystem::create_directories(target / "kept");

  auto result = write_file_atomically(target, "new", kFailure);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_text(), "quellora:settings_save_failed");
  EXPECT_TRUE(std::filesystem::is_directory(target / "kept"));
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));
}

int link_unsupported(const char*, const char*) {
  errno = EPERM;  // what vfat and exFAT answer
  return -1;
}
int rename_noreplace_unsupported(const char*, const char*) {
  errno = EINVAL;  // a file system that does not know the flag
  return -1;
}

// Every way of creating a file once: hard link, rename without replacing, exclusive create.
struct CreateOnceWay {
  const char* name;
  NoReplaceCalls calls;
};

std::vector<CreateOnceWay> create_once_ways() {
  return {
      {"hard link", system_no_replace_calls()},
      {"no hard links", {link_unsupported, system_no_replace_calls().rename_noreplace}},
      {"no hard links, no rename flag", {link_unsupported, rename_noreplace_unsupported}},
  };
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CreateFileOnce, CreatesThePrivateFileWithNothingLeftBeside) {
  for (const auto& way : create_once_ways()) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    auto target = dir / "secret.key";
    const std::string bytes("k\0ey bytes", 10);
    EXPECT_EQ(create_file_once(target, bytes, 0600, way.calls), CreateOnce::created);
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_EQ(file_mode(target), 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"secret.key"});
  }
}

TEST(CreateFileOnce, NeverReplacesWhatIsAlreadyThere) {
  for (const auto& way : create_once_ways()) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    auto target = dir / "secret.key";
    write_file(target, "the first key");
    EXPECT_EQ(create_file_once(target, "another key", 0600, way.calls), CreateOnce::exists);
    EXPECT_EQ(read_file(target), "the first key");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"secret.key"});

    // A link at the name is not followed: nothing is made where it points.
    TempDir other;
    auto linked = other / "secret.key";
    std::filesystem::create_symlink(other / "elsewhere", linked);
    EXPECT_EQ(create_file_once(linked, "another key", 0600, way.calls), CreateOnce::exists);
    EXPECT_FALSE(std::filesystem::exists(other / "elsewhere"));
  }
}

TEST(CreateFileOnce, FolderThatCannotHoldTheFileFails) {
  TempDir dir;
  write_file(dir / "not-a-folder", "");
  for (const auto& way : create_once_ways()) {
    SCOPED_TRACE(way.name);
    EXPECT_EQ(create_file_once(dir / "not-a-folder" / "secret.key", "key", 0600, way.calls),
              CreateOnce::failed);
    EXPECT_EQ(create_file_once(dir / "missing" / "secret.key", "key", 0600, way.calls),
              CreateOnce::failed);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"not-a-folder"});
  }
}

}  // namespace
}  // namespace quellora
