// Whether the user's folders (Documents) can be read, kept in the state's file-access-limited
// flag that the Relay status reports.
#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"

namespace quellora {
class HostFolders;
class TaskHandOver;
class AppState;
}  // namespace quellora

namespace quellora::agents {

// True when listing some folder, or reading its first entry, is refused ("permission
// denied"); a missing folder does not count. Every folder is probed.
bool folder_access_probe_task(const std::vector<std::filesystem::path>& folders);

// Runs the probe on the blocking pool and stores its result in the flag; a limited result is
// logged as "quellora:workspace_invalid". Answers true when access is ready, false when it is
// limited, or "quellora:workspace_invalid" when the probe did not finish (flag unchanged).
Result<bool> probe_folder_access(TaskHandOver& app, AppState& state,
                                 const std::vector<std::filesystem::path>& folders);

// The folders probed: the user's Documents folder when it is known.
std::vector<std::filesystem::path> user_folder_candidates(const HostFolders& app);

}  // namespace quellora::agents
