// The environment every child of the host gets. Its PATH holds absolute folders only: an
// empty or relative entry ("", ".", "bin") names the working folder, where anything may have
// been put, and the shells, installers and terminals the host starts would look there for the
// programs they run in turn (curl, bash, npm, an agent).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quellora {

// The absolute folders of the colon-separated `path_list`, in order. With none at all
// (PATH="" included) a child gets the folders the host itself searches when it has no PATH
// (kDefaultSearchPath), never an empty PATH, which a shell reads as the working folder.
std::string absolute_search_path(std::string_view path_list);

// `envp` (null-terminated; null: this process's environment) with every PATH entry reduced to
// its absolute folders, kept with the null-terminated pointers exec wants. An environment
// without PATH gets none: each program then uses its own default, which is absolute.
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
