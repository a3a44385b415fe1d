#include "platform/updater/program_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/atomic_file.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

constexpr std::pair<EntryKind, const char*> kKindNames[] = {
    {EntryKind::file, "file"}, {EntryKind::folder, "folder"}, {EntryKind::link, "link"}};
// No single name of a real file comes near this; it keeps one list entry from being unbounded.
constexpr std::size_t kMaxPathLength = 4096;

Error unreadable_list(std::string_view why) {
  return Error{"update not installed: the marker's list of entries " + std::string(why)};
}

bool kind_matches(mode_t mode, EntryKind kind) {
  switch (kind) {
    case EntryKind::file:
      return S_ISREG(mode);
    case EntryKind::folder:
      return S_ISDIR(mode);
    case EntryKind::link:
      return S_ISLNK(mode);
  }
  return false;
}

// What is at `path`, links not followed; none when nothing is there or it is neither a file,
// a folder nor a link.
std::optional<EntryKind> kind_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  for (const auto& [kind, name] : kKindNames)
    if (kind_matches(st.st_mode, kind)) return kind;
  return std::nullopt;
}

// A path that names something below the folder, never the folder, its marker or anything
// outside it.
bool stays_below(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathLength || path.find('\0') != std::string_view::npos ||
      path == kInstallMarker)
    return false;
  std::size_t start = 0;
  while (true) {
    const auto end = path.find('/', start);
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// What a walk does after an entry: goes on (into it, when it is a real folder), goes on past
// it without entering it, or stops.
enum class Next { enter, pass, stop };
using Visitor = std::function<Next(const std::string& path, std::optional<EntryKind> kind)>;

// Calls `visit` with every entry below `relative` in name order, going into a real folder after
// naming it when told to; false once `visit` answered stop.
Result<bool> walk(const fs::path& root, const std::string& relative, const Visitor& visit) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(relative.empty() ? root : root / relative, ec), end;
       !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec)
    return Error{"update not installed: cannot read " + (relative.empty() ? "a folder" : relative)};
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (relative.empty() && name == kInstallMarker) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const auto kind = kind_at(root / path);
    const Next next = visit(path, kind);
    if (next == Next::stop) return false;
    if (next == Next::enter && kind == EntryKind::folder) {
      auto went_on = walk(root, path, visit);
      if (!went_on || !*went_on) return went_on;
    }
  }
  return true;
}

// Removes the entry at `relative` below `root` when it is still of `kind`, opening every folder
// on the way without following a link; a folder only when it is empty. The caller flushes the
// folder that held it.
bool remove_entry(const fs::path& root, const std::string& relative, EntryKind kind) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::size_t start = 0;
  for (auto slash = relative.find('/'); dir >= 0 && slash != std::string::npos;
       slash = relative.find('/', start)) {
    const std::string part = relative.substr(start, slash - start);
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
    start = slash + 1;
  }
  if (dir < 0) return false;
  const std::string name = relative.substr(start);
  struct stat st {};
  const bool removed =
      ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      kind_matches(st.st_mode, kind) &&
      ::unlinkat(dir, name.c_str(), kind == EntryKind::folder ? AT_REMOVEDIR : 0) == 0;
  ::close(dir);
  return removed;
}

// The folder that holds `relative`: "" for the root.
std::string folder_of(const std::string& relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

}  // namespace

const ProgramEntries& entries_of_unlisted_releases() {
  static const ProgramEntries entries = {{"quellora", EntryKind::file},
                                         {"quellora-core", EntryKind::file},
                                         {"quellora-guard", EntryKind::file},
                                         {"quellora-host.so", EntryKind::file}};
  return entries;
}

Result<ProgramEntries> entries_from_json(const nlohmann::json& list) {
  if (!list.is_array()) return unreadable_list("is not a list");
  ProgramEntries entries;
  for (const auto& entry : list) {
    if (!entry.is_object() || entry.size() != 2) return unreadable_list("holds something else");
    auto path = entry.find("path");
    auto type = entry.find("type");
    if (path == entry.end() || !path->is_string() || type == entry.end() || !type->is_string())
      return unreadable_list("holds something else");
    const auto& text = path->get_ref<const std::string&>();
    if (!stays_below(text)) return unreadable_list("names a path outside the folder");
    const auto known = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                    [&](const auto& k) { return *type == k.second; });
    if (known == std::end(kKindNames)) return unreadable_list("names an unknown type");
    if (!entries.emplace(text, known->first).second) return unreadable_list("names a path twice");
  }
  return entries;
}

nlohmann::json entries_to_json(const ProgramEntries& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [path, kind] : entries) {
    const auto known = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                    [kind = kind](const auto& k) { return k.first == kind; });
    list.push_back({{"path", path}, {"type", known->second}});
  }
  return list;
}

Result<ProgramEntries> list_entries(const fs::path& root) {
  ProgramEntries entries;
  bool other = false;
  auto walked = walk(root, {}, [&](const std::string& path, std::optional<EntryKind> kind) {
    if (kind) entries.emplace(path, *kind);
    other = !kind;
    return other ? Next::stop : Next::enter;
  });
  if (!walked) return walked.error();
  if (other) return Error{"update not installed: an entry is not a file, folder or link"};
  return entries;
}

Result<std::vector<std::string>> unlisted_entries(const fs::path& root,
                                                  const ProgramEntries& listed, std::size_t limit) {
  std::vector<std::string> unlisted;
  if (limit == 0) return unlisted;
  auto walked = walk(root, {}, [&](const std::string& path, std::optional<EntryKind> kind) {
    const auto it = listed.find(path);
    if (kind && it != listed.end() && it->second == *kind) return Next::enter;
    unlisted.push_back(path);
    return unlisted.size() < limit ? Next::pass : Next::stop;
  });
  if (!walked) return walked.error();
  return unlisted;
}

Result<std::string> first_unlisted_entry(const fs::path& root, const ProgramEntries& listed) {
  auto unlisted = unlisted_entries(root, listed, 1);
  if (!unlisted) return unlisted.error();
  return unlisted->empty() ? std::string() : unlisted->front();
}

void remove_dropped_entries(const fs::path& root, const ProgramEntries& old_entries,
                            const ProgramEntries& new_entries,
                            const std::function<void(std::string_view entry)>& on_removed) {
  // One flush per folder, not per entry: on a busy disk each flush may take long, and a release
  // may drop many files. A folder that went itself is passed over.
  std::set<std::string> touched;
  // In reverse name order every path comes before the folder that holds it.
  for (auto it = old_entries.rbegin(); it != old_entries.rend(); ++it) {
    if (new_entries.contains(it->first) || !remove_entry(root, it->first, it->second)) continue;
    touched.insert(folder_of(it->first));
    if (on_removed) on_removed(it->first);
  }
  for (const std::string& folder : touched) {
    const fs::path path = folder.empty() ? root : root / folder;
    if (kind_at(path) == EntryKind::folder) sync_directory(path);
  }
}

}  // namespace quellora
