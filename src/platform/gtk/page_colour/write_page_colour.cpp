// Build step: quellora-page-colour <style sheet> <source file>
// Writes the page's background colour, read from the page's style sheet, as the definition of
// page_background_rgb(), so the window's colour is the page's own and cannot drift from it.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/gtk/page_colour/css_background_colour.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <style sheet> <source file>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream css;
  css << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const auto colour = quellora::css_background_colour(css.str());
  if (!colour) {
    std::fprintf(stderr, "%s gives the body no background colour that can be read\n", argv[1]);
    return 1;
  }
  char value[16];
  std::snprintf(value, sizeof value, "0x%06x", *colour);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "// Written by quellora-page-colour from the page's style sheet.\n"
         "#include \"platform/gtk/page_background.h\"\n\n"
         "namespace quellora::gtk {\n\n"
         "unsigned page_background_rgb() {\n  return "
      << value << ";\n}\n\n}  // namespace quellora::gtk\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
