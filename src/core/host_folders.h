// Facts about the installed host that do not change while it runs: its version, its folders and
// the Relay executable beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace quellora {

class HostFolders {
 public:
  virtual ~HostFolders() = default;

  // The host's version text.
  virtual std::string version() const = 0;

  // Folders: the application data folder, the diagnostics (log) folder, the user's Documents.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> diagnostics_dir() const = 0;
  virtual std::optional<std::filesystem::path> documents_dir() const = 0;

  // The Relay executable beside the host's own executable.
  virtual std::filesystem::path relay_executable() const = 0;
};

}  // namespace quellora
