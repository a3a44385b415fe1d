#include "app/run.h"
#include "platform/malloc_arenas.h"

int main(int argc, char** argv) {
  quellora::limit_malloc_arenas();
  return quellora::run(argc, argv);
}
