/*
 * Appends performance lines to a small set of rotating files. Each append first walks all the
 * files, deleting oversized and expired ones and narrowing the mode of the rest, then rotates if
 * the new line would not fit, and only then writes. Any failure on the way returns at once, so the
 * line is not written after an incomplete pass. Nothing here locks, so calls for one folder must
 * not overlap.
 */
#include "diagnostics/performance_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "core/append_file.h"
#include "core/time_text.h"
#include "core/write_all.h"

namespace quellora {
namespace {

Error io_error(std::string_view what) {
  return Error{std::string(what)};
}

// The time the file's first line names, else the earlier of its modification and creation
// times.
std::optional<std::int64_t> file_time(int fd) {
  // One byte more than the longest first line, so that a line of exactly 4096 bytes can be told
  // from a longer one: without a line feed in 4097 bytes, the piece is too long and is not parsed.
  char buffer[kPerformanceFirstLineMax + 1];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string_view head(buffer, got);
  const auto newline = head.find('\n');
  const std::string_view first = newline == std::string_view::npos ? head : head.substr(0, newline);
  if (first.size() <= kPerformanceFirstLineMax && first.find('\0') == std::string_view::npos) {
    auto doc = nlohmann::json::parse(first.begin(), first.end(), nullptr, false);
    if (doc.is_object()) {
      const auto at = doc.find("at");
      if (at != doc.end() && at->is_string()) {
        if (auto seconds = parse_rfc3339_seconds(at->get_ref<const std::string&>())) return seconds;
      }
    }
  }
  struct statx sx {};
  // Asks about the open descriptor, not the path, so the times belong to the file just read. The
  // mask tells which times the file system supplied; a creation time may be absent.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &sx) != 0) return std::nullopt;
  std::optional<std::int64_t> best;
  if (sx.stx_mask & STATX_MTIME) best = sx.stx_mtime.tv_sec;
  if ((sx.stx_mask & STATX_BTIME) && (!best || sx.stx_btime.tv_sec < *best))
    best = sx.stx_btime.tv_sec;
  return best;
}

}  // namespace

std::filesystem::path performance_file_name(const std::filesystem::path& dir, int index) {
  if (index == 0) return dir / "performance.jsonl";
  return dir / ("performance." + std::to_string(index) + ".jsonl");
}

Status append_performance_record(const std::filesystem::path& dir, std::string_view line,
                                 std::chrono::system_clock::time_point now) {
  // The added byte is the line feed: 2097151 bytes is the longest line that fits.
  if (line.size() + 1 > kPerformanceFileMaxBytes) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return io_error("cannot create the diagnostics folder");

  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  for (int index = 0; index < kPerformanceFileCount; ++index) {
    const auto path = performance_file_name(dir, index);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link shows up as one and fails the regular-file
    // test below.
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return io_error("cannot examine a performance file");
    }
    if (!S_ISREG(st.st_mode)) return io_error("a performance file is not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > kPerformanceFileMaxBytes) {
      if (::unlink(path.c_str()) != 0) return io_error("cannot remove an oversized file");
      continue;
    }
    // O_NOFOLLOW refuses a link put in place since the lstat, and O_NONBLOCK keeps the open from
    // hanging on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return io_error("cannot open a performance file");
    const auto time = file_time(fd);
    if (!time) {
      ::close(fd);
      return io_error("cannot date a performance file");
    }
    // The age is that of the first line, so a file goes as a whole once its oldest record is
    // 604800 seconds old, even if later ones are fresh. A time in the future gives a negative age
    // and the file stays.
    if (now_seconds - *time >= kPerformanceMaxAge.count()) {
      ::close(fd);
      if (::unlink(path.c_str()) != 0) return io_error("cannot remove an expired file");
      continue;
    }
    const bool private_mode = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!private_mode) return io_error("cannot make a performance file private");
  }

  const auto current = performance_file_name(dir, 0);
  struct stat st {};
  // With 2097000 bytes in the file, a line of 151 bytes makes exactly 2097152 and is appended; one
  // of 152 rotates first. A missing current file needs no rotation.
  if (::stat(current.c_str(), &st) == 0 &&
      static_cast<std::uintmax_t>(st.st_size) + line.size() + 1 > kPerformanceFileMaxBytes) {
    const auto oldest = performance_file_name(dir, kPerformanceFileCount - 1);
    if (::unlink(oldest.c_str()) != 0 && errno != ENOENT)
      return io_error("cannot remove the oldest performance file");
    // Goes from the older files to the newer, .3 to .4 first and the current file to .1 last, so
    // each rename finds its target vacated. The other direction would overwrite files. Gaps in the
    // sequence are skipped through ENOENT.
    for (int index = kPerformanceFileCount - 2; index >= 0; --index) {
      const auto from = performance_file_name(dir, index);
      const auto to = performance_file_name(dir, index + 1);
      if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
        return io_error("cannot rotate the performance files");
    }
  }

  const int fd = open_regular_file_for_append(current, 0600);
  if (fd < 0) return io_error("cannot open the current performance file");
  std::string bytes(line);
  bytes += '\n';
  const bool written = write_all(fd, bytes);
  ::close(fd);
  if (!written) return io_error("cannot write the current performance file");
  return {};
}

}  // namespace quellora
