#include "platform/updater/program_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/regular_file.h"
#include "platform/updater/package_archive.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

// The two executables every program folder holds; the Relay must sit beside the host.
constexpr const char* kProgramFiles[] = {"quellora", "quellora-core"};
constexpr std::size_t kMaxMarkerBytes = 4096;

Error install_failed(std::string_view why) {
  return Error{"update not installed: " + std::string(why)};
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// Swaps the two names in one step; where the file system cannot, moves the old tree aside
// and the new one in, and moves the old one back when the second step fails.
Status exchange_folders(const fs::path& staged, const fs::path& program_dir) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, program_dir.c_str(), RENAME_EXCHANGE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS) return install_failed("cannot swap the folders");
  fs::path aside = staged;
  aside += ".previous";
  if (::rename(program_dir.c_str(), aside.c_str()) != 0)
    return install_failed("cannot move the old folder aside");
  if (::rename(staged.c_str(), program_dir.c_str()) != 0) {
    ::rename(aside.c_str(), program_dir.c_str());
    return install_failed("cannot move the new folder in");
  }
  // The old tree is now at `aside`; the caller removes what is left at `staged`.
  ::rename(aside.c_str(), staged.c_str());
  return {};
}

class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& program_dir) {
    std::string pattern =
        (program_dir.parent_path() / ("." + program_dir.filename().string() + "-update-XXXXXX"))
            .string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

Result<InstallRecord> read_install_record(const fs::path& program_dir) {
  std::string text;
  if (read_regular_file(program_dir / kInstallMarker, kMaxMarkerBytes, text) != ReadOutcome::ok)
    return install_failed("not an installed program folder");
  auto marker = nlohmann::json::parse(text, nullptr, false);
  if (marker.is_discarded() || !marker.is_object()) return install_failed("unreadable marker");
  auto version = marker.find("version");
  auto target = marker.find("target");
  if (version == marker.end() || !version->is_string() || target == marker.end() ||
      !target->is_string())
    return install_failed("unreadable marker");
  return InstallRecord{version->get<std::string>(), target->get<std::string>()};
}

Status install_program_package(const fs::path& program_dir, std::string_view package,
                               std::string_view version, std::string_view target) {
  auto current = read_install_record(program_dir);
  if (!current) return current.error();
  struct stat folder {};
  if (::lstat(program_dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    return install_failed("the program folder is not a folder");

  StagingFolder staged(program_dir);
  if (staged.path().empty()) return install_failed("cannot write beside the program folder");
  if (auto s = unpack_update_package(package, staged.path()); !s) return s;

  auto record = read_install_record(staged.path());
  if (!record) return install_failed("the package has no marker");
  if (record->version != version || record->target != target)
    return install_failed("the package is for another release or target");
  for (const char* name : kProgramFiles)
    if (!is_executable_file(staged.path() / name))
      return install_failed(std::string("the package lacks ") + name);

  if (::chmod(staged.path().c_str(), folder.st_mode & 07777) != 0 || !sync_directory(staged.path()))
    return install_failed("cannot finish the new folder");
  if (auto s = exchange_folders(staged.path(), program_dir); !s) return s;
  // Make the swap itself durable; what is left at the staging name is the old tree, which
  // the staging folder removes as it goes.
  sync_directory(program_dir.parent_path());
  return {};
}

}  // namespace quellora
