/*
 * Probes folders for refused access on the blocking pool, then turns the result into a state flag,
 * a log entry and the caller's answer.
 */
#include "agents/folder_access.h"

#include <dirent.h>

#include <cerrno>

#include "agents/blocking_call.h"
#include "core/host_folders.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"

namespace quellora::agents {

bool folder_access_probe_task(const std::vector<std::filesystem::path>& folders) {
  bool limited = false;
  for (const auto& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      if (errno == EACCES) limited = true;
      continue;
    }
    // readdir returns null both at the end of a folder and on an error. Only errno tells the two
    // apart, so an old value must be cleared first.
    errno = 0;
    if (::readdir(dir) == nullptr && errno == EACCES) limited = true;
    ::closedir(dir);
  }
  return limited;
}

Result<bool> probe_folder_access(TaskHandOver& app, AppState& state,
                                 const std::vector<std::filesystem::path>& folders) {
  auto limited = run_blocking<bool>(app, [folders] { return folder_access_probe_task(folders); });
  if (!limited) return error_code("workspace_invalid");
  state.file_access_limited.exchange(*limited);
  if (*limited) push_log(state, LogLevel::error, "quellora:workspace_invalid");
  // The flag says "limited" while the answer says "ready", hence the negation.
  return !*limited;
}

std::vector<std::filesystem::path> user_folder_candidates(const HostFolders& app) {
  if (auto documents = app.documents_dir()) return {*documents};
  return {};
}

}  // namespace quellora::agents
