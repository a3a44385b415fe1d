// The user's own folders as the host sees them.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace quellora {

// $HOME when set and absolute, else the password database's entry for this user.
std::optional<std::filesystem::path> home_dir();

// The agents' default working folder: "Quellora" directly in the home folder.
std::filesystem::path default_workspace_dir(const std::filesystem::path& home);

// Folders whose readability is probed when file access is retried or requested: the home
// folder's "Documents". Empty when the home folder is unknown.
std::vector<std::filesystem::path> user_folder_candidates(
    const std::optional<std::filesystem::path>& home);

}  // namespace quellora
