/*
 * Resolves a bare program name to a full path by trying the absolute folders of a search list in
 * order, the first match winning.
 */
#include "process/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/environment.h"

namespace quellora {

// The views point into the text behind `path_list`, which must outlive them.
std::vector<std::string_view> absolute_folders(std::string_view path_list) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path_list.find(':', start);
    const std::string_view folder = path_list.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // "/usr/bin::bin:/bin" yields "/usr/bin" and "/bin": the empty entry and "bin" are dropped.
    if (!folder.empty() && folder.front() == '/') out.push_back(folder);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::optional<std::string> find_program_in_path(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const std::string_view folder : absolute_folders(path_list)) {
    std::string candidate(folder);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat st {};
    // A folder can pass the X_OK check too, hence S_ISREG; stat follows symbolic links, so a link
    // to a regular file counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_program(std::string_view name) {
  return find_program_in_path(name, environment_variable("PATH").value_or(kDefaultSearchPath));
}

}  // namespace quellora
