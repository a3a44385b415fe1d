#include "platform/malloc_arenas.h"

#include <malloc.h>

#include <cstdlib>

namespace quellora {

void limit_malloc_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;  // glibc has read the user's own
  ::mallopt(M_ARENA_MAX, 2);             // NOLINT(concurrency-mt-unsafe): before any other thread
  ::setenv("MALLOC_ARENA_MAX", "2", 0);  // NOLINT(concurrency-mt-unsafe): the same
}

}  // namespace quellora
