// Reading the host's own small files (settings, vault key, vault) so that whatever sits at their
// path cannot stall or exhaust the process: a FIFO would block open() until some writer came,
// and a link to a device such as /dev/zero never ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quellora {

// Opens `path` for reading without waiting on a FIFO, following symbolic links, and answers
// the descriptor (close-on-exec) only when it is a regular file. Otherwise -1, with errno
// ENOENT only when nothing is at the path (EINVAL for something that is not a regular file).
int open_regular_file(const std::filesystem::path& path);

// Keeps `fd` when it is a regular file; otherwise closes it and answers -1 (errno EINVAL).
int keep_regular_file(int fd);

// Reads from `fd` until its end, keeping at most `limit` + 1 bytes: an answer longer than
// `limit` means the file is larger than that. False on a read error.
bool read_up_to(int fd, std::string& out, std::size_t limit);

enum class ReadOutcome { ok, missing, failed };

// The whole regular file at `path` in `out`. "missing" only when nothing is at the path;
// "failed" for any other open or read error, something that is not a regular file, or a file
// of more than `limit` bytes.
ReadOutcome read_regular_file(const std::filesystem::path& path, std::size_t limit,
                              std::string& out);

}  // namespace quellora
