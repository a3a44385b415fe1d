/*
 * Opens with flags that refuse links and FIFO waits, then lets keep_regular_file judge the
 * descriptor.
 */
#include "core/append_file.h"

#include <fcntl.h>

#include "core/regular_file.h"

namespace quellora {

int open_regular_file_for_append(const std::filesystem::path& path, mode_t mode) {
  return keep_regular_file(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
}

}  // namespace quellora
