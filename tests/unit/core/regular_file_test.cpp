#include "core/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/file_util.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(RegularFile, ReadsAWholeFileUpToTheLimit) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  std::string out;
  EXPECT_EQ(read_regular_file(dir / "f", 10, out), ReadOutcome::ok);
  EXPECT_EQ(out, "0123456789");
  EXPECT_EQ(read_regular_file(dir / "f", 9, out), ReadOutcome::failed);
  EXPECT_EQ(read_regular_file(dir / "missing", 10, out), ReadOutcome::missing);
  // A link whose target is missing is as good as nothing there.
  fs::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_EQ(read_regular_file(dir / "dangling", 10, out), ReadOutcome::missing);
  // A link to a regular file is followed.
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(read_regular_file(dir / "link", 10, out), ReadOutcome::ok);
}

// None of these may block, and none may be read without end.
TEST(RegularFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  for (const char* name : {"fifo", "zero", "folder"}) {
    SCOPED_TRACE(name);
    std::string out;
    EXPECT_EQ(read_regular_file(dir / name, 1 << 20, out), ReadOutcome::failed);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(open_regular_file(dir / name), -1);
    EXPECT_NE(errno, ENOENT);
  }
}

TEST(RegularFile, LargeFileIsCutAtOneBytePastTheLimit) {
  TempDir dir;
  {
    write_file(dir / "big", "");
    fs::resize_file(dir / "big", 1 << 20);  // sparse: quick to make
  }
  std::string out;
  EXPECT_EQ(read_regular_file(dir / "big", 4096, out), ReadOutcome::failed);
  int fd = open_regular_file(dir / "big");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(read_up_to(fd, out, 4096));
  EXPECT_EQ(out.size(), 4097u);
  ::close(fd);
}

}  // namespace
}  // namespace quellora
