#include "app/run.h"

int main(int argc, char** argv) {
  return quellora::run(argc, argv);
}
