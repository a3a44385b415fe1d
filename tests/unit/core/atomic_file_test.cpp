#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_util.h"
#include "support/temp_dir.h"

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

TEST(AtomicFile, RefusesToFollowSymlinkedTempFile) {
  TempDir dir;
  auto target = dir / "config.json";
  auto victim = dir / "victim";
  write_file(target, "old");
  write_file(victim, "untouched");
  std::filesystem::create_symlink(victim, dir / "config.json.tmp");

  auto result = write_file_atomically(target, "new", kFailure);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_text(), "quellora:settings_save_failed");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(read_file(victim), "untouched");
}

TEST(AtomicFile, FailureInReadOnlyFolderLeavesTargetAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  auto target = dir / "config.json";
  write_file(target, "old");
  ::chmod(dir.path().c_str(), 0500);
  EXPECT_FALSE(write_file_atomically(target, "new", kFailure).ok());
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(read_file(target), "old");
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

}  // namespace
}  // namespace quellora
