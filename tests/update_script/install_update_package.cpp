// install_update_package <program folder> <package file> <version> <target>
// Installs the package over the installed program folder with the host's own code and says why
// when it does not: the host's side of the packaging script's tests.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/updater/program_install.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <program folder> <package> <version> <target>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  const quellora::Status installed =
      quellora::install_program_package(argv[1], package, argv[3], argv[4]);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error_text().c_str());
    return 1;
  }
  return 0;
}
