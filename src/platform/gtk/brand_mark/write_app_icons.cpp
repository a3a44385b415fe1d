// Build step: writes the application icon into an icon theme folder, from the same drawing the
// window uses. Usage: quellora-app-icons <icons folder>
#include <cstdio>

#include "platform/gtk/brand_mark/brand_mark.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <icons folder>\n", argv[0]);
    return 2;
  }
  quellora::Status written = quellora::write_app_icon_theme(argv[1]);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.error_text().c_str());
    return 1;
  }
  return 0;
}
