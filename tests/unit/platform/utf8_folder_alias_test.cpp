#include "platform/utf8_folder_alias.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/unicode_text.h"
#include "support/file_util.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Utf8FolderAlias, Utf8PathIsItsOwnName) {
  TempDir dir;
  fs::path folder = dir / "J\xc3\xbcrgen" / "webkit";
  EXPECT_EQ(utf8_folder_alias(folder), folder.string());
  EXPECT_FALSE(fs::exists(folder));  // nothing is made for it
}

TEST(Utf8FolderAlias, OtherPathGetsAUtf8NameForTheSameFolder) {
  TempDir dir;
  fs::path folder = dir / "home-\xff" / "webkit";
  std::string alias = utf8_folder_alias(folder);
  EXPECT_TRUE(is_valid_utf8(alias)) << alias;
  ASSERT_TRUE(fs::is_directory(folder));

  // A file made through the alias lands in the folder itself, also from another process's view.
  write_file(fs::path(alias) / "data", "kept");
  EXPECT_EQ(read_file(folder / "data"), "kept");
  struct stat by_alias {
  }, by_path{};
  ASSERT_EQ(::stat(alias.c_str(), &by_alias), 0);
  ASSERT_EQ(::stat(folder.c_str(), &by_path), 0);
  EXPECT_EQ(by_alias.st_ino, by_path.st_ino);
  // WebKit's helper processes reach it by the same name.
  EXPECT_EQ(std::system(("test -f '" + alias + "/data'").c_str()), 0) << alias;
}

TEST(Utf8FolderAlias, FolderThatCannotBeMadeKeepsItsPath) {
  TempDir dir;
  write_file(dir / "file-\xff", "");
  fs::path folder = dir / "file-\xff" / "webkit";
  EXPECT_EQ(utf8_folder_alias(folder), folder.string());
}

}  // namespace
}  // namespace quellora
