#include "process/child_environment.h"

#include "process/program_search.h"

extern char** environ;

namespace quellora {
namespace {

constexpr std::string_view kPath = "PATH=";
constexpr std::string_view kLibraryPath = "LD_LIBRARY_PATH=";
constexpr std::string_view kPreload = "LD_PRELOAD=";

// The pieces of `list` between any of `separators` that `keep` accepts, joined with ':'.
template <class Keep>
std::optional<std::string> kept_pieces(std::string_view list, std::string_view separators,
                                       Keep keep) {
  std::string out;
  bool any = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find_first_of(separators, start);
    const std::string_view piece =
        list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keep(piece)) {
      if (any) out += ':';
      out += piece;
      any = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!any) return std::nullopt;
  return out;
}

std::vector<std::string> child_environment(char* const* envp) {
  if (envp == nullptr) envp = environ;
  std::vector<std::string> out;
  if (envp == nullptr) return out;  // after clearenv()
  for (char* const* e = envp; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // Every entry of each name, not only the first: which one a program reads is its own choice.
    if (entry.starts_with(kPath)) {
      out.push_back(std::string(kPath) + absolute_search_path(entry.substr(kPath.size())));
    } else if (entry.starts_with(kLibraryPath)) {
      if (auto kept = absolute_library_path(entry.substr(kLibraryPath.size())))
        out.push_back(std::string(kLibraryPath) + *kept);
    } else if (entry.starts_with(kPreload)) {
      if (auto kept = preload_without_relative_paths(entry.substr(kPreload.size())))
        out.push_back(std::string(kPreload) + *kept);
    } else {
      out.emplace_back(entry);
    }
  }
  return out;
}

}  // namespace

std::string absolute_search_path(std::string_view path_list) {
  std::string out;
  for (const std::string_view folder : absolute_folders(path_list)) {
    if (!out.empty()) out += ':';
    out += folder;
  }
  return out.empty() ? std::string(kDefaultSearchPath) : out;
}

std::optional<std::string> absolute_library_path(std::string_view path_list) {
  // An empty piece is the working folder to the loader, as "." is.
  return kept_pieces(path_list, ":;",
                     [](std::string_view folder) { return folder.starts_with('/'); });
}

std::optional<std::string> preload_without_relative_paths(std::string_view preload_list) {
  // Empty pieces are skipped by the loader; a name without '/' is looked up in the library path.
  return kept_pieces(preload_list, " :", [](std::string_view library) {
    return !library.empty() &&
           (library.starts_with('/') || library.find('/') == std::string_view::npos);
  });
}

ChildEnvironment::ChildEnvironment(char* const* envp) : entries_(child_environment(envp)) {
  pointers_.reserve(entries_.size() + 1);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace quellora
