#include "app/run.h"

int main(int argc, char** argv) {
  quellora::run(argc, argv);
}
