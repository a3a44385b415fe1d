// The performance files: size bounds, rotation, expiry by age and refusal of links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <string>

#include "core/time_text.h"
#include "diagnostics/performance_files.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// test goes on.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Makes the dated first line from which a file's age is read. It has no newline; callers add it.
std::string at_line(std::chrono::system_clock::time_point t) {
  return R"({"at":")" + rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)) +
         R"(","event":"process_sample"})";
}

// Real time, so that dates made from it agree with the times the file system gives to files
// written here.
const auto kNow = std::chrono::system_clock::now();

TEST(PerformanceFiles, NamesTheFiveFiles) {
  EXPECT_EQ(performance_file_name("/d", 0), fs::path("/d/performance.jsonl"));
  EXPECT_EQ(performance_file_name("/d", 4), fs::path("/d/performance.4.jsonl"));
}

// The newline counts: 2,097,151 characters and one newline fill the 2,097,152 bytes (2 MiB)
// exactly. One character more can never fit, so the line is dropped, yet the call still succeeds
// and makes no file.
TEST(PerformanceFiles, ALineThatFillsAFileExactlyIsKeptALongerOneSkipped) {
  TempDir dir;
  const auto folder = dir.path() / "logs";
  ASSERT_TRUE(append_performance_record(folder, std::string(2097151, 'x'), kNow).ok());
  EXPECT_EQ(fs::file_size(performance_file_name(folder, 0)), 2097152u);
  EXPECT_EQ(fs::status(performance_file_name(folder, 0)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  TempDir other;
  ASSERT_TRUE(append_performance_record(other.path(), std::string(2097152, 'x'), kNow).ok());
  EXPECT_FALSE(fs::exists(performance_file_name(other.path(), 0)));
}

// 2,000,000 bytes and a line of 200,001 exceed 2,097,152, so the files shift before the line is
// written. The dated first lines keep them from expiring, and the digit at the end of each older
// file tells where it came from.
TEST(PerformanceFiles, AFullCurrentFileShiftsTheOthersUp) {
  TempDir dir;
  const auto f = [&](int i) { return performance_file_name(dir.path(), i); };
  const std::string first = at_line(kNow) + "\n";
  write_file(f(0), first + std::string(2000000 - first.size(), 'a'));
  for (int i = 1; i <= 4; ++i) write_file(f(i), at_line(kNow) + "\n" + std::to_string(i));
  const std::string line(200000, 'n');
  ASSERT_TRUE(append_performance_record(dir.path(), line, kNow).ok());
  EXPECT_EQ(read_file(f(0)), line + "\n");
  EXPECT_EQ(fs::file_size(f(1)), 2000000u);
  EXPECT_EQ(read_file(f(2)), at_line(kNow) + "\n1");
  EXPECT_EQ(read_file(f(4)), at_line(kNow) + "\n3");  // the old fourth file is gone
}

// Eight days is too old and six is not. The append finds no current file and so shifts nothing,
// which means a missing name here was removed by age. The kept file also has its mode cut from
// 0644 to owner read and write.
TEST(PerformanceFiles, ExpiredFilesGoByTheirFirstLineOrTheirFileTimes) {
  TempDir dir;
  const auto f = [&](int i) { return performance_file_name(dir.path(), i); };
  write_file(f(1), at_line(kNow - std::chrono::hours(24 * 8)) + "\n");
  write_file(f(2), at_line(kNow - std::chrono::hours(24 * 6)) + "\n");
  write_file(f(3), "not json\n");
  // A first line that is not JSON is dated by its file times: nine days old here.
  const timeval old[2] = {{std::chrono::system_clock::to_time_t(kNow) - 9 * 86400, 0},
                          {std::chrono::system_clock::to_time_t(kNow) - 9 * 86400, 0}};
  ASSERT_EQ(::utimes(f(3).c_str(), old), 0);
  write_file(f(4), at_line(kNow + std::chrono::hours(24)) + "\n");  // in the future: kept
  ::chmod(f(4).c_str(), 0644);

  ASSERT_TRUE(append_performance_record(dir.path(), "{}", kNow).ok());
  EXPECT_FALSE(fs::exists(f(1)));
  EXPECT_TRUE(fs::exists(f(2)));
  EXPECT_FALSE(fs::exists(f(3)));
  EXPECT_TRUE(fs::exists(f(4)));
  EXPECT_EQ(fs::status(f(4)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Name 2 is not the one an append writes to, yet it stops the append before the current file is
// made. The second part puts the link at the current name, where following it would write into the
// target.
TEST(PerformanceFiles, ALinkOrFolderAtAnyNameBlocksEveryAppend) {
  for (const bool folder : {false, true}) {
    TempDir dir;
    const auto target = dir.path() / "elsewhere";
    write_file(target, "");
    if (folder)
      fs::create_directory(performance_file_name(dir.path(), 2));
    else
      fs::create_symlink(target, performance_file_name(dir.path(), 2));
    EXPECT_FALSE(append_performance_record(dir.path(), "{}", kNow).ok());
    EXPECT_FALSE(fs::exists(performance_file_name(dir.path(), 0)));
    EXPECT_EQ(read_file(target), "");
  }
  TempDir dir;
  const auto target = dir.path() / "elsewhere";
  write_file(target, "");
  fs::create_symlink(target, performance_file_name(dir.path(), 0));
  EXPECT_FALSE(append_performance_record(dir.path(), "{}", kNow).ok());
  EXPECT_EQ(read_file(target), "");
}

}  // namespace
}  // namespace quellora
