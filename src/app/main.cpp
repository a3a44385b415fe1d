#include "app/run.h"
#include "platform/malloc_arenas.h"
#include "process/group_guard.h"

int main(int argc, char** argv) {
  quellora::start_guard_forker();
  quellora::limit_malloc_arenas();
  return quellora::run(argc, argv);
}
