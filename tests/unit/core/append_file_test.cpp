#include "core/append_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/file_util.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// An append opens only a regular file at the very name: never through a link, never waiting
// for a FIFO's reader, and never into a device.
TEST(AppendFile, OpensOnlyARegularFileAtTheName) {
  TempDir dir;
  write_file(dir / "target", "kept\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "missing", dir / "dangling");
  fs::create_directory(dir / "folder");
  for (const char* name : {"fifo", "link", "zero", "dangling", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_regular_file_for_append(dir / name, 0600), -1);
  }
  EXPECT_EQ(testing::read_file(dir / "target"), "kept\n");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  for (int round = 0; round < 2; ++round) {  // created, then appended to
    const int fd = open_regular_file_for_append(dir / "log", 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "line\n", 5), 5);
    ::close(fd);
  }
  EXPECT_EQ(testing::read_file(dir / "log"), "line\nline\n");
  EXPECT_EQ(fs::status(dir / "log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace quellora
