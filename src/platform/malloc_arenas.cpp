#include "platform/malloc_arenas.h"

#include <malloc.h>
#include <stdlib.h>

namespace quellora {

void limit_malloc_arenas() {
  if (::getenv("MALLOC_ARENA_MAX") != nullptr) return;  // glibc has read the user's own
  ::mallopt(M_ARENA_MAX, 2);
  ::setenv("MALLOC_ARENA_MAX", "2", 0);
}

}  // namespace quellora
