// Finding an outside program by name. Only absolute PATH folders count: an empty or relative
// entry ("", ".", "bin") would make the program depend on the host's working folder, where
// anything may have been planted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellora {

// The folders searched when PATH is not set.
inline constexpr char kDefaultSearchPath[] = "/usr/bin:/bin";

// The absolute folders of the colon-separated `path_list`, in order.
std::vector<std::string_view> absolute_folders(std::string_view path_list);

// The first "<folder>/<name>" that is an executable regular file, over the absolute folders of
// the colon-separated `path_list`; nothing when there is none. A `name` holding "/" is no name.
std::optional<std::string> find_program_in_path(std::string_view name, std::string_view path_list);

// The same over this process's PATH, or kDefaultSearchPath when PATH is not set.
std::optional<std::string> find_program(std::string_view name);

}  // namespace quellora
