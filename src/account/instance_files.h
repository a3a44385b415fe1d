// Where a device's Relay state lives, and removing an old device's files on an instance switch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

class HostFolders;

// "relay-outbox-<device id>.json" in the application data folder, or
// "quellora:pairing_failed" when that folder cannot be named.
Result<std::string> instance_state_path(const HostFolders& app, std::string_view device_id);

// A missing file counts as removed; any other failure is "quellora:instance_cleanup_failed".
Status remove_file_if_present(const std::filesystem::path& path);

// The old device's Relay state and companions (only when `old_state_path` is the default state
// file or the device's own one inside `data_dir`), then its attachment store files. Stops at
// the first failure with "quellora:instance_cleanup_failed".
Status remove_instance_files(const std::filesystem::path& data_dir, std::string_view old_device_id,
                             const std::string& old_state_path);

}  // namespace quellora
