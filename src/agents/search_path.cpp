/*
 * Builds the ordered list of folders in which agent programs are looked up, and holds the version
 * comparison used by both the nvm ordering here and the readiness check. Candidates pass through
 * one filter that drops relative paths and keeps the first of equal ones. Position is precedence,
 * since the lookup returns the first match: the install variable comes first, then PATH, the
 * folders under the home folder, nvm's versions and the fixed machine folders.
 */
#include "agents/search_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/environment.h"
#include "core/unicode_text.h"

namespace quellora::agents {
namespace {

// Components of a path for comparison: empty components and "." after the first drop out.
std::vector<std::string_view> components(std::string_view path) {
  // "/usr//bin/." becomes "/", "usr", "bin", the same as "/usr/bin". A ".." stays an ordinary
  // component, as resolving it would need the file system. The views point into the caller's text
  // and must not outlive it.
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    start = end + 1;
  }
  return out;
}

void offer(std::vector<std::string>& list, std::string path) {
  // A relative folder would be searched from wherever the host happens to run.
  if (path.empty() || path.front() != '/') return;
  push_unique_dir(list, std::move(path));
}

std::uint64_t parse_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    // One odd character makes the whole piece 0: "3-beta" counts as 0, not 3.
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so a piece too large for 64 bits gives 0 instead of
    // wrapping round to some smaller number.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Takes the last component without its leading "v": ".nvm/versions/node/v20.11.1/" gives
// "20.11.1". A name that is not valid UTF-8 gives an empty key, which compares as 0.0.0 and so
// sorts behind real versions.
std::string version_key(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  const std::size_t slash = folder.rfind('/');
  std::string_view name = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  if (!is_valid_utf8(name)) return {};
  while (!name.empty() && name.front() == 'v') name.remove_prefix(1);
  return std::string(name);
}

void add_nvm_folders(std::vector<std::string>& list, const std::string& home) {
  const std::string node = join_path(home, ".nvm/versions/node");
  DIR* dir = ::opendir(node.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> versions;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry's own type decides: a link to a version folder is not a version.
    unsigned char type = entry->d_type;
    // Some file systems do not report the type. lstat is asked then, not stat, so that a link is
    // still seen as a link.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      const std::string full = join_path(node, name);
      if (::lstat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) type = DT_DIR;
    }
    if (type == DT_DIR) versions.push_back(join_path(node, name));
  }
  ::closedir(dir);
  // Sorting comes before offering because readdir returns entries in no useful order, and the
  // newest version's programs should be found first.
  std::stable_sort(
      versions.begin(), versions.end(),
      [](const std::string& a, const std::string& b) { return newer_version_first(a, b); });
  for (const std::string& v : versions) offer(list, join_path(v, "bin"));
}

}  // namespace

std::optional<std::string> home_dir() {
  if (auto home = environment_variable("HOME")) return home;
  return environment_variable("USERPROFILE");
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  return a == b || components(a) == components(b);
}

void push_unique_dir(std::vector<std::string>& list, std::string path) {
  for (const std::string& existing : list)
    if (same_path(existing, path)) return;
  list.push_back(std::move(path));
}

std::string machine_place(std::string_view fixed) {
  if (auto root = test_seam("TAMBRIX_TEST_AGENT_SYSTEM_ROOT")) {
    while (!fixed.empty() && fixed.front() == '/') fixed.remove_prefix(1);
    // With the root "/t", "/usr/bin" becomes "/t/usr/bin".
    return join_path(*root, fixed);
  }
  return std::string(fixed);
}

std::vector<std::string> agent_search_dirs() {
  std::vector<std::string> list;
  if (auto install = environment_variable("MCODE_INSTALL_DIR"))
    offer(list, join_path(*install, "bin"));
  if (auto path = environment_variable("PATH")) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = path->find(':', start);
      // An empty entry, as in "/a::/b", means the current folder to a shell; here offer drops it.
      offer(list, path->substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // An empty or relative home would make every folder below relative.
  if (auto home = home_dir(); home && !home->empty() && home->front() == '/') {
    for (const char* sub :
         {".local/bin", ".kimi-code/bin", ".opencode/bin", ".minimax-code/bin", ".cargo/bin"})
      offer(list, join_path(*home, sub));
    add_nvm_folders(list, *home);
  }
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"})
    offer(list, machine_place(fixed));
  return list;
}

std::optional<std::string> find_in_agent_search_dirs(std::string_view name) {
  for (const std::string& folder : agent_search_dirs()) {
    std::string candidate = join_path(folder, name);
    struct stat st {};
    // A folder or a dangling link with the program's name does not end the search; the next folder
    // is tried.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

Version3 parse_version3(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t start = 0;
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    parts[i] = parse_piece(text.substr(start, end - start));
    start = end + 1;
  }
  return {parts[0], parts[1], parts[2]};
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  return parse_version3(a) <=> parse_version3(b);
}

bool newer_version_first(std::string_view a, std::string_view b) {
  // The arguments are swapped to get descending order: for v20.11.1 and v9.2.0, 9.2.0 is less than
  // 20.11.1, so v20.11.1 goes first. Equal versions give false both ways round, as sorting
  // requires.
  return compare_versions(version_key(b), version_key(a)) == std::strong_ordering::less;
}

}  // namespace quellora::agents
