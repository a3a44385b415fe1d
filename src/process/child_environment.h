// The environment every child of the host gets. Children run in the working folder, which holds
// files from anywhere (cloned repositories, agents' output), so nothing in their environment may
// name it:
// - PATH holds absolute folders only: an empty or relative entry ("", ".", "bin") names the
//   working folder, and the shells, installers and terminals the host starts would look there
//   for the programs they run in turn (curl, bash, npm, an agent);
// - LD_LIBRARY_PATH likewise, or the loader would take a library planted there for any program
//   of the tree;
// - LD_PRELOAD keeps absolute paths and bare names (which the loader looks up in the library
//   path, never in the working folder) and loses relative paths ("./x.so", "lib/x.so").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellora {

// The absolute folders of the colon-separated `path_list`, in order. With none at all
// (PATH="" included) a child gets the folders the host itself searches when it has no PATH
// (kDefaultSearchPath), never an empty PATH, which a shell reads as the working folder.
std::string absolute_search_path(std::string_view path_list);

// The absolute folders of a library path, which the loader splits at ':' and ';', joined with
// ':'; none when no folder is left, for the variable then goes.
std::optional<std::string> absolute_library_path(std::string_view path_list);

// The entries of a preload list, which the loader splits at ' ' and ':', without those that
// name a relative path, joined with ':'; none when no entry is left.
std::optional<std::string> preload_without_relative_paths(std::string_view preload_list);

// `envp` (null-terminated; null: this process's environment) with every PATH, LD_LIBRARY_PATH
// and LD_PRELOAD entry reduced as above, kept with the null-terminated pointers exec wants. An
// environment without PATH gets none: each program then uses its own default, which is
// absolute.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(char* const* envp);
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  char* const* envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace quellora
