#include "platform/updater/program_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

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

bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void tell(const InstallOptions& options, std::string_view step) {
  if (options.on_step) options.on_step(step);
}

// The names a new tree takes beside the program folder: while it is unpacked and checked (and,
// after an exchange, the old tree on its way out), and while its entries move in one by one.
constexpr std::string_view kStagingPart = "-update-";
constexpr std::string_view kIncomingPart = "-incoming-";
constexpr std::size_t kUniqueLength = 6;  // mkdtemp's XXXXXX

std::string name_beside(const fs::path& program_dir, std::string_view part) {
  return "." + program_dir.filename().string() + std::string(part);
}

// The first entry under `program_dir` that `tree` lacks (or, with `same_kind`, holds as a
// folder where the program folder has something else or the other way round); the empty path
// when there is none. Links are not followed. Fails when the folder cannot be read through.
Result<fs::path> entry_not_in(const fs::path& program_dir, const fs::path& tree, bool same_kind) {
  std::error_code ec;
  fs::recursive_directory_iterator it(program_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(program_dir);
    struct stat ours {};
    if (::lstat((tree / relative).c_str(), &ours) != 0) return relative;
    if (same_kind && is_real_folder(it->path()) != S_ISDIR(ours.st_mode)) return relative;
  }
  if (ec) return install_failed("cannot read the program folder");
  return fs::path();
}

// Renames every entry of `from` over the one at the same place under `to`: a file is replaced
// in one step, a folder that `to` lacks is moved whole, and one it has is filled entry by
// entry. The marker moves last, so a tree caught midway still names its old release. Taking up
// a move that was cut short simply continues it.
Status move_entries(const fs::path& from, const fs::path& to, const fs::path& relative,
                    const InstallOptions& options) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return install_failed("cannot read the new folder");
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::make_pair(a == kInstallMarker, a) < std::make_pair(b == kInstallMarker, b);
  });
  for (const std::string& name : names) {
    const fs::path source = from / name, target = to / name;
    if (is_real_folder(source) && is_real_folder(target)) {
      if (auto s = move_entries(source, target, relative / name, options); !s) return s;
      ::rmdir(source.c_str());
    } else if (::rename(source.c_str(), target.c_str()) != 0) {
      return install_failed("cannot move the new files in; the next start finishes it");
    }
    tell(options, "moved " + (relative / name).string());
  }
  if (!sync_directory(to)) return install_failed("cannot flush the program folder");
  return {};
}

class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& program_dir) {
    std::string pattern =
        (program_dir.parent_path() / (name_beside(program_dir, kStagingPart) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // The tree now belongs to the move that the next start finishes; it is not removed here.
  void hand_over() { path_.clear(); }

 private:
  fs::path path_;
};

// Without an exchange of names: the checked tree takes a name that tells a start to finish
// the move (the point of no return), and then moves in entry by entry.
Status move_in(StagingFolder& staged, const fs::path& program_dir, const InstallOptions& options) {
  auto foreign = entry_not_in(program_dir, staged.path(), /*same_kind=*/true);
  if (!foreign) return foreign.error();
  if (!foreign->empty())
    return install_failed("a file and a folder trade places: " + foreign->string());
  const std::string unique =
      staged.path().filename().string().substr(name_beside(program_dir, kStagingPart).size());
  const fs::path incoming =
      program_dir.parent_path() / (name_beside(program_dir, kIncomingPart) + unique);
  if (::rename(staged.path().c_str(), incoming.c_str()) != 0)
    return install_failed("cannot swap the folders");
  staged.hand_over();
  sync_directory(program_dir.parent_path());
  tell(options, "moving");
  if (auto s = move_entries(incoming, program_dir, {}, options); !s) return s;
  tell(options, "moved in");
  std::error_code ec;
  fs::remove_all(incoming, ec);
  return {};
}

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
                               std::string_view version, std::string_view target,
                               const InstallOptions& options) {
  auto current = read_install_record(program_dir);
  if (!current) return current.error();
  struct stat folder {};
  if (::lstat(program_dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    return install_failed("the program folder is not a folder");

  StagingFolder staged(program_dir);
  if (staged.path().empty()) return install_failed("cannot write beside the program folder");
  if (auto s = unpack_update_package(package, staged.path()); !s) return s;
  tell(options, "unpacked");

  auto record = read_install_record(staged.path());
  if (!record) return install_failed("the package has no marker");
  if (record->version != version || record->target != target)
    return install_failed("the package is for another release or target");
  for (const char* name : kProgramFiles)
    if (!is_executable_file(staged.path() / name))
      return install_failed(std::string("the package lacks ") + name);
  // The swap takes the whole folder away: it may hold nothing but the program.
  auto foreign = entry_not_in(program_dir, staged.path(), /*same_kind=*/false);
  if (!foreign) return foreign.error();
  if (!foreign->empty())
    return install_failed("the program folder holds files that are not the program's, such as " +
                          foreign->string().substr(0, 200));

  if (::chmod(staged.path().c_str(), folder.st_mode & 07777) != 0 || !sync_directory(staged.path()))
    return install_failed("cannot finish the new folder");
  tell(options, "checked");
  if (!options.exchange) return move_in(staged, program_dir, options);
  if (::renameat2(AT_FDCWD, staged.path().c_str(), AT_FDCWD, program_dir.c_str(),
                  RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return install_failed("cannot swap the folders");
    return move_in(staged, program_dir, options);
  }
  // Something that arrived in the old folder after the check would leave with the old tree:
  // then the names are exchanged back.
  if (auto late = entry_not_in(staged.path(), program_dir, /*same_kind=*/false);
      !late || !late->empty()) {
    if (::renameat2(AT_FDCWD, staged.path().c_str(), AT_FDCWD, program_dir.c_str(),
                    RENAME_EXCHANGE) == 0)
      return install_failed("the program folder changed during the update");
  }
  // Make the swap itself durable; what is left at the staging name is the old tree, which
  // the staging folder removes as it goes (or the next start, after a kill).
  sync_directory(program_dir.parent_path());
  tell(options, "swapped");
  return {};
}

void finish_interrupted_install(const fs::path& program_dir) {
  if (!read_install_record(program_dir)) return;
  const fs::path parent = program_dir.parent_path();
  const std::string staging = name_beside(program_dir, kStagingPart);
  const std::string incoming = name_beside(program_dir, kIncomingPart);
  auto ours = [](const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + kUniqueLength && name.starts_with(prefix);
  };
  std::vector<fs::path> to_finish, to_remove;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_real_folder(it->path())) continue;
    if (ours(name, incoming)) to_finish.push_back(it->path());
    if (ours(name, staging)) to_remove.push_back(it->path());
  }
  for (const fs::path& tree : to_finish) {
    if (auto s = move_entries(tree, program_dir, {}, {}); !s) {
      std::fprintf(stderr, "quellora:update_failed %s\n", s.error_text().c_str());
      continue;
    }
    to_remove.push_back(tree);
  }
  for (const fs::path& tree : to_remove) fs::remove_all(tree, ec);
  if (!to_remove.empty()) sync_directory(parent);
}

}  // namespace quellora
