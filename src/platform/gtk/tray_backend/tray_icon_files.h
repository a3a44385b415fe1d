// The tray's icon folder as the build drew it (quellora-app-icons): the host writes these files
// as they are instead of drawing them at start-up.
#pragma once

#include <span>
#include <string_view>

namespace quellora::gtk {

struct TrayIconFile {
  std::string_view path;  // relative to the icon folder
  std::string_view bytes;
};

// Defined in the source the build writes.
std::span<const TrayIconFile> tray_icon_files();

}  // namespace quellora::gtk
