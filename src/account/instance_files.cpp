/*
 * Names the files a device keeps in the application data folder and deletes them when that device
 * is given up. The state path comes from the caller, so it must pass owned_state_file before it
 * and its companions go; the attachment store's path is built here and needs no such check.
 * Missing files count as removed, so a pass that stopped halfway can be repeated.
 */
#include "account/instance_files.h"

#include <unistd.h>

#include <cerrno>

#include "core/host_folders.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

// Compared as paths, so "a//b" and "a/b" are one.
bool same_path(const fs::path& a, const fs::path& b) {
  // Purely textual: the disk is not asked and symbolic links are not followed.
  return a.lexically_normal() == b.lexically_normal();
}

bool owned_state_file(const fs::path& data_dir, std::string_view device_id, const fs::path& state) {
  const bool default_file =
      same_path(state.parent_path(), data_dir) && state.filename() == "relay-outbox.json";
  const fs::path own = data_dir / ("relay-outbox-" + std::string(device_id) + ".json");
  return default_file || same_path(state, own);
}

}  // namespace

Result<std::string> instance_state_path(const HostFolders& app, std::string_view device_id) {
  Result<fs::path> data_dir = app.app_data_dir();
  if (!data_dir) return error_code("pairing_failed");
  return (*data_dir / ("relay-outbox-" + std::string(device_id) + ".json")).string();
}

Status remove_file_if_present(const fs::path& path) {
  // unlink, not remove: a folder in a file's place is not ours to delete.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return error_code("instance_cleanup_failed");
}

Status remove_instance_files(const fs::path& data_dir, std::string_view old_device_id,
                             const std::string& old_state_path) {
  if (!old_state_path.empty() && owned_state_file(data_dir, old_device_id, old_state_path)) {
    // Each suffix is added to the full file name: "relay-outbox-d1.json" leads to
    // "relay-outbox-d1.json.tmp".
    for (const char* suffix :
         {"", ".tmp", ".projects.json", ".projects.json.tmp", ".history-performance.jsonl",
          ".history-performance.jsonl.previous"}) {
      if (Status removed = remove_file_if_present(old_state_path + suffix); !removed) {
        return removed;
      }
    }
  }
  const std::string store =
      (data_dir / ("relay-attachments-" + std::string(old_device_id) + ".sqlite3")).string();
  // SQLite's side files go with the database, as they can hold its data too.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (Status removed = remove_file_if_present(store + suffix); !removed) return removed;
  }
  return {};
}

}  // namespace quellora
