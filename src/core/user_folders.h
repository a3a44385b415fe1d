// The user's own folders as the host sees them.
#pragma once

#include <filesystem>
#include <optional>

namespace quellora {

// $HOME when set and absolute, else the password database's entry for this user.
std::optional<std::filesystem::path> home_dir();

// The agents' default working folder: "Quellora" directly in the home folder.
std::filesystem::path default_workspace_dir(const std::filesystem::path& home);

// The user's Documents folder, the one folder that is probed for readability and shown for
// file access: XDG_DOCUMENTS_DIR as `xdg-user-dir DOCUMENTS` reads it from user-dirs.dirs in
// the configuration folder (a localised name such as ~/Dokumente), else ~/Documents. None when
// the home folder is unknown.
std::optional<std::filesystem::path> documents_dir();

}  // namespace quellora
