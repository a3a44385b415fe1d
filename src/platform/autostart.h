// The login item: an XDG autostart entry that starts the host with "--background".
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace quellora {

// $XDG_CONFIG_HOME/autostart/quellora.desktop (~/.config when the variable is unset).
Result<std::filesystem::path> autostart_entry_path();

// The entry's text for `executable`, quoted by the desktop-entry rules.
Result<std::string> autostart_entry_text(const std::filesystem::path& executable,
                                         const std::string& name);

class XdgAutostart {
 public:
  XdgAutostart(std::filesystem::path entry, std::filesystem::path executable,
               std::string name = "Quellora");

  // True while the entry exists and is neither hidden nor switched off.
  Result<bool> is_enabled() const;
  Status set_enabled(bool enabled) const;

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
  std::string name_;
};

}  // namespace quellora
