#include "process/child_environment.h"

#include "process/program_search.h"

extern char** environ;

namespace quellora {
namespace {

std::vector<std::string> child_environment(char* const* envp) {
  if (envp == nullptr) envp = environ;
  std::vector<std::string> out;
  if (envp == nullptr) return out;  // after clearenv()
  for (char* const* e = envp; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // Every PATH entry, not only the first: which one a program reads is its own choice.
    if (entry.starts_with("PATH="))
      out.push_back("PATH=" + absolute_search_path(entry.substr(5)));
    else
      out.emplace_back(entry);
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

ChildEnvironment::ChildEnvironment(char* const* envp) : entries_(child_environment(envp)) {
  pointers_.reserve(entries_.size() + 1);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace quellora
