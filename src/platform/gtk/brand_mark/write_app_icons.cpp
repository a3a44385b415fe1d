// Build step, from the same drawings the window and the tray use:
//   quellora-app-icons theme <icons folder>   the application icon at every size, and the tray's
//                                             symbolic icon, as an icon theme
//   quellora-app-icons tray <source file>     the tray's icon folder as a C++ table the host
//                                             compiles in, so it never draws them at start-up
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/gtk/brand_mark/brand_mark.h"
#include "platform/gtk/brand_mark/tray_glyph.h"

namespace {

// `bytes` as a C++ string literal, every byte escaped.
std::string literal(std::string_view bytes) {
  std::string text = "\"";
  char escaped[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 40 == 0) text += "\"\n    \"";
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(bytes[i]));
    text += escaped;
  }
  return text + "\"";
}

std::string tray_source() {
  std::string text =
      "// Written by quellora-app-icons from the tray glyph's drawing.\n"
      "#include \"platform/gtk/tray_backend/tray_icon_files.h\"\n\n"
      "namespace quellora::gtk {\n\n"
      "std::span<const TrayIconFile> tray_icon_files() {\n"
      "  static const TrayIconFile files[] = {\n";
  for (const quellora::DrawnFile& file : quellora::draw_tray_icon_files()) {
    text += "      {\"" + file.path + "\",\n       std::string_view(" + literal(file.bytes) +
            ",\n                        " + std::to_string(file.bytes.size()) + ")},\n";
  }
  return text + "  };\n  return files;\n}\n\n}  // namespace quellora::gtk\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc == 3 ? argv[1] : "";
  quellora::Status written;
  if (what == "theme") {
    written = quellora::write_app_icon_theme(argv[2]);
    if (written.ok()) written = quellora::write_tray_symbolic_icon(argv[2]);
  } else if (what == "tray") {
    written = quellora::write_file(argv[2], tray_source());
  } else {
    std::fprintf(stderr, "usage: %s theme <icons folder> | tray <source file>\n", argv[0]);
    return 2;
  }
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.error_text().c_str());
    return 1;
  }
  return 0;
}
