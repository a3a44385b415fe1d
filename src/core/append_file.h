// Opening the host's own log files for appending, so that whatever sits at their path cannot
// block the writer, redirect its lines or make it write into a device.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace quellora {

// Opens `path` for appending, creating it with `mode` (under the file-creation mask) when
// nothing is there. It never follows a symbolic link (the host owns the name; a planted link
// must not make it append elsewhere) nor waits on a FIFO, and answers the descriptor
// (close-on-exec) only for a regular file. Otherwise -1, with errno.
int open_regular_file_for_append(const std::filesystem::path& path, mode_t mode);

}  // namespace quellora
