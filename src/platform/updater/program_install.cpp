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
#include "core/json_without_repeats.h"
#include "core/regular_file.h"
#include "core/unicode_text.h"
#include "core/write_all.h"
#include "platform/updater/package_archive.h"
#include "platform/updater/retired_tree.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

// What every program folder holds, executable: the host and the Relay, which must sit beside
// the host. A release without one of them cannot run.
constexpr const char* kProgramFiles[] = {"quellora", "quellora-core"};
// Room for the list of a package's 10,000 entries at a few hundred bytes each; a marker is read
// whole at every start.
constexpr std::size_t kMaxMarkerBytes = std::size_t{4} << 20;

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

// The names a tree takes beside the program folder: a new one while it is unpacked and checked;
// a whole one that is about to be exchanged with the program folder, and so, after the exchange,
// the old one on its way out (removed by its marker's list); and a new one whose entries move in
// one by one.
constexpr std::string_view kStagingPart = "-update-";
constexpr std::string_view kRetiredPart = "-old-";
constexpr std::string_view kIncomingPart = "-incoming-";
constexpr std::size_t kUniqueLength = 6;  // mkdtemp's XXXXXX

std::string name_beside(const fs::path& program_dir, std::string_view part) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "." + string at -O2.
  std::string name = ".";
  name += program_dir.filename().string();
  name += part;
  return name;
}

// The swap takes the whole folder away and the new tree may take any name in it, so the folder
// may hold only what the old release put there.
Status holds_only_the_program(const fs::path& program_dir, const ProgramEntries& entries) {
  auto unlisted = first_unlisted_entry(program_dir, entries);
  if (!unlisted) return unlisted.error();
  if (!unlisted->empty())
    return install_failed("the program folder holds files that are not the program's, such as " +
                          unlisted->substr(0, 200));
  return {};
}

// The new tree's marker: the release and target just verified, and what the tree holds. The
// package's own marker (which may even be a link) is replaced, never written through. JSON text
// holds only UTF-8, and a name written in another form would not name the file: such a name
// refuses the package.
Status write_marker(const fs::path& tree, const InstallRecord& record,
                    const ProgramEntries& entries) {
  for (const auto& [path, kind] : entries)
    if (!is_valid_utf8(path))
      return install_failed("the package holds a name that is not UTF-8 text: " +
                            escaped_excerpt(path, 200));
  const nlohmann::ordered_json marker = {{"version", record.version},
                                         {"target", record.target},
                                         {"entries", entries_to_json(entries)}};
  const std::string text = marker.dump() + "\n";
  if (text.size() > kMaxMarkerBytes) return install_failed("the package holds too many names");
  const fs::path path = tree / kInstallMarker;
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return install_failed("cannot write the new marker");
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) return install_failed("cannot write the new marker");
  return {};
}

// Renames every entry of `from` over the one at the same place under `to`: a file is replaced
// in one step, a folder that `to` lacks is moved whole, and one it has is filled entry by
// entry. The marker is left where it is. Taking up a move that was cut short simply continues it.
Status move_entries(const fs::path& from, const fs::path& to, const fs::path& relative,
                    const InstallOptions& options) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return install_failed("cannot read the new folder");
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (relative.empty() && name == kInstallMarker) continue;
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

// Moves what is left of `incoming` in, removes the old release's entries that the new one
// dropped, and moves the marker in last: until then the folder's marker names the old release
// and what it put there, so a start that finds the move cut short knows what to remove. A new
// tree without a list (from an installer that kept none) drops nothing.
Status finish_move(const fs::path& incoming, const fs::path& program_dir,
                   const ProgramEntries& old_entries,
                   const std::optional<ProgramEntries>& new_entries,
                   const InstallOptions& options) {
  if (auto s = move_entries(incoming, program_dir, {}, options); !s) return s;
  if (new_entries)
    remove_dropped_entries(program_dir, old_entries, *new_entries, [&](std::string_view entry) {
      tell(options, "removed " + std::string(entry));
    });
  if (::rename((incoming / kInstallMarker).c_str(), (program_dir / kInstallMarker).c_str()) != 0)
    return install_failed("cannot move the new marker in; the next start finishes it");
  tell(options, std::string("moved ") + kInstallMarker);
  if (!sync_directory(program_dir)) return install_failed("cannot flush the program folder");
  tell(options, "moved in");
  return {};
}

// The new tree beside the program folder, removed when the install ends unless handed over. It
// is removed whole while it holds only what was unpacked; once it has taken the name that an
// exchange leaves the old tree at, only by its marker's list (see retire).
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& program_dir) : program_dir_(program_dir) {
    std::string pattern =
        (program_dir.parent_path() / (name_beside(program_dir, kStagingPart) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~StagingFolder() {
    if (path_.empty()) return;
    if (retired_) {
      remove_retired_tree(path_);
      return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // mkdtemp's XXXXXX, which every later name of the tree keeps.
  std::string unique() const {
    const std::string name = path_.filename().string();
    return name.substr(name.size() - kUniqueLength);
  }
  // Renames the checked tree to the name that the old tree takes in the exchange, so that from
  // the exchange on a start that finds it removes only what its marker lists.
  bool retire() {
    const fs::path retired = beside(kRetiredPart);
    if (::rename(path_.c_str(), retired.c_str()) != 0) return false;
    path_ = retired;
    retired_ = true;
    return true;
  }
  fs::path beside(std::string_view part) const {
    return program_dir_.parent_path() / (name_beside(program_dir_, part) + unique());
  }
  // The tree now belongs to the move that the next start finishes; it is not removed here.
  void hand_over() { path_.clear(); }

 private:
  fs::path program_dir_;
  fs::path path_;
  bool retired_ = false;
};

bool exchange_folder_names(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Without an exchange of names: the checked tree takes a name that tells a start to finish
// the move (the point of no return), and then moves in entry by entry.
Status move_in(StagingFolder& staged, const fs::path& program_dir,
               const ProgramEntries& old_entries, const ProgramEntries& new_entries,
               const InstallOptions& options) {
  // A file and a folder cannot be renamed over one another, and emptying the old one first would
  // leave its name missing in the middle of the move.
  for (const auto& [path, kind] : new_entries) {
    struct stat st {};
    if (::lstat((program_dir / path).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) != (kind == EntryKind::folder))
      return install_failed("a file and a folder trade places: " + path.substr(0, 200));
  }
  const fs::path incoming = staged.beside(kIncomingPart);
  if (::rename(staged.path().c_str(), incoming.c_str()) != 0)
    return install_failed("cannot swap the folders");
  staged.hand_over();
  sync_directory(program_dir.parent_path());
  tell(options, "moving");
  if (auto s = finish_move(incoming, program_dir, old_entries, new_entries, options); !s) return s;
  std::error_code ec;
  fs::remove_all(incoming, ec);
  return {};
}

}  // namespace

Result<InstallRecord> read_install_record(const fs::path& program_dir) {
  std::string text;
  if (read_regular_file(program_dir / kInstallMarker, kMaxMarkerBytes, text) != ReadOutcome::ok)
    return install_failed("not an installed program folder");
  nlohmann::json marker;
  if (parse_json_without_repeats(text, marker) != JsonRead::ok || !marker.is_object())
    return install_failed("unreadable marker");
  auto version = marker.find("version");
  auto target = marker.find("target");
  if (version == marker.end() || !version->is_string() || target == marker.end() ||
      !target->is_string())
    return install_failed("unreadable marker");
  InstallRecord record{version->get<std::string>(), target->get<std::string>(), std::nullopt};
  if (auto list = marker.find("entries"); list != marker.end()) {
    auto entries = entries_from_json(*list);
    if (!entries) return entries.error();
    record.entries = std::move(*entries);
  }
  return record;
}

const ProgramEntries& entries_of(const InstallRecord& record) {
  return record.entries ? *record.entries : entries_of_unlisted_releases();
}

Status install_program_package(const fs::path& program_dir, std::string_view package,
                               std::string_view version, std::string_view target,
                               const InstallOptions& options) {
  auto current = read_install_record(program_dir);
  if (!current) return current.error();
  struct stat folder {};
  if (::lstat(program_dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    return install_failed("the program folder is not a folder");
  const ProgramEntries& old_entries = entries_of(*current);
  // Before anything is written beside the folder; checked again just before the swap.
  if (auto s = holds_only_the_program(program_dir, old_entries); !s) return s;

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
  auto new_entries = list_entries(staged.path());
  if (!new_entries) return new_entries.error();
  if (auto s = write_marker(staged.path(), *record, *new_entries); !s) return s;
  if (auto s = holds_only_the_program(program_dir, old_entries); !s) return s;

  if (::chmod(staged.path().c_str(), folder.st_mode & 07777) != 0 || !sync_directory(staged.path()))
    return install_failed("cannot finish the new folder");
  tell(options, "checked");
  if (!options.exchange) return move_in(staged, program_dir, old_entries, *new_entries, options);
  if (!staged.retire()) return install_failed("cannot swap the folders");
  const auto exchange = options.exchange_names ? options.exchange_names : exchange_folder_names;
  if (!exchange(staged.path(), program_dir)) {
    if (errno != EINVAL && errno != ENOSYS) return install_failed("cannot swap the folders");
    return move_in(staged, program_dir, old_entries, *new_entries, options);
  }
  tell(options, "exchanged");
  // Something that arrived in the old folder after the check would be stranded in the old tree:
  // then the names are exchanged back. Should that fail, the new release is in place and the
  // update is installed after all: what arrived stays in the old tree, which is removed by its
  // list as below and names it (quellora:update_kept).
  if (auto late = first_unlisted_entry(staged.path(), old_entries); !late || !late->empty()) {
    if (exchange(staged.path(), program_dir)) {
      sync_directory(program_dir.parent_path());
      return install_failed("the program folder changed during the update");
    }
  }
  // Make the swap itself durable; the old tree, now at the name it was retired under, then goes
  // by its list as the staging folder ends (or, after a kill, at the next start).
  sync_directory(program_dir.parent_path());
  tell(options, "swapped");
  return {};
}

namespace {

// Goes on with a move that a kill cut short. The marker moves last, so while the new tree still
// holds it the folder's marker is the old release's, and it says what that release put there.
Status resume_move(const fs::path& incoming, const fs::path& program_dir,
                   const InstallRecord& current) {
  struct stat st {};
  if (::lstat((incoming / kInstallMarker).c_str(), &st) != 0 && errno == ENOENT) return {};
  // A malformed list moves and removes nothing.
  auto coming = read_install_record(incoming);
  if (!coming) return coming.error();
  return finish_move(incoming, program_dir, entries_of(current), coming->entries, {});
}

}  // namespace

void finish_interrupted_install(const fs::path& program_dir) {
  auto current = read_install_record(program_dir);
  if (!current) return;
  const fs::path parent = program_dir.parent_path();
  const std::string staging = name_beside(program_dir, kStagingPart);
  const std::string retired = name_beside(program_dir, kRetiredPart);
  const std::string incoming = name_beside(program_dir, kIncomingPart);
  auto ours = [](const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + kUniqueLength && name.starts_with(prefix);
  };
  std::vector<fs::path> to_finish, to_remove, to_retire;
  std::error_code ec;
  // The parent may be a large shared folder (/usr/lib): only names of ours are looked at.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!ours(name, staging) && !ours(name, retired) && !ours(name, incoming)) continue;
    if (!is_real_folder(it->path())) continue;
    if (ours(name, incoming)) to_finish.push_back(it->path());
    if (ours(name, staging)) to_remove.push_back(it->path());
    if (ours(name, retired)) to_retire.push_back(it->path());
  }
  for (const fs::path& tree : to_finish) {
    if (auto s = resume_move(tree, program_dir, *current); !s) {
      std::fprintf(stderr, "quellora:update_failed %s\n", s.error_text().c_str());
      continue;
    }
    to_remove.push_back(tree);
  }
  // Trees that never were the program folder: only what was unpacked into them.
  for (const fs::path& tree : to_remove) fs::remove_all(tree, ec);
  if (!to_remove.empty()) sync_directory(parent);
  for (const fs::path& tree : to_retire) remove_retired_tree(tree);
}

}  // namespace quellora
