// Build step: writes the application icon, and the tray's symbolic icon, into an icon theme
// folder, from the same drawings the window and the tray use.
// Usage: quellora-app-icons <icons folder>
#include <cstdio>

#include "platform/gtk/brand_mark/brand_mark.h"
#include "platform/gtk/brand_mark/tray_glyph.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <icons folder>\n", argv[0]);
    return 2;
  }
  quellora::Status written = quellora::write_app_icon_theme(argv[1]);
  if (written.ok()) written = quellora::write_tray_symbolic_icon(argv[1]);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.error_text().c_str());
    return 1;
  }
  return 0;
}
