// Where the host looks for the agent programs. A host started by the desktop does not inherit
// the user's shell PATH, so it builds its own ordered list of the folders that the agents'
// installers use; the Relay's launch puts the same folders into the Relay's PATH.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellora::agents {

// HOME when it exists (even empty), else USERPROFILE, else nothing.
std::optional<std::string> home_dir();

// Joins with one "/" unless `folder` is empty or already ends with "/".
std::string join_path(std::string_view folder, std::string_view name);

// Equal bytes, or equal components (repeated and trailing "/" and "." after the first
// component do not count). No file-system lookup.
bool same_path(std::string_view a, std::string_view b);

void push_unique_dir(std::vector<std::string>& list, std::string path);

// The machine's own fixed place `fixed` (an absolute path). In test mode the folder named by
// TAMBRIX_TEST_AGENT_SYSTEM_ROOT stands in for "/", so that no test finds the agents that the
// machine it runs on happens to have.
std::string machine_place(std::string_view fixed);

// The ordered search list, built afresh on every call. Empty and relative folders are left
// out: they would make the search depend on the host's working folder.
std::vector<std::string> agent_search_dirs();

// The first "<folder>/<name>" over agent_search_dirs() that is a regular file (links followed);
// nothing when there is none.
std::optional<std::string> find_in_agent_search_dirs(std::string_view name);

struct Version3 {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version3&) const = default;
};

Version3 parse_version3(std::string_view text);
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// Whether the nvm folder `a` lists before `b`: newer Node.js versions first.
bool newer_version_first(std::string_view a, std::string_view b);

}  // namespace quellora::agents
