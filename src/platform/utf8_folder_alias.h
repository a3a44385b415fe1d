// A name in UTF-8 for a folder whose own path is not valid UTF-8. WebKit takes its storage
// folders as UTF-8 text and, given anything else, silently stores in the working folder.
#pragma once

#include <filesystem>
#include <string>

namespace quellora {

// `dir` itself when its path is valid UTF-8. Otherwise the folder is created (with missing
// parents), held open for the rest of the process, and named through this process's
// descriptor table ("/proc/<pid>/fd/<n>"), which other processes of the user (WebKit's helper
// processes) can reach too. Falls back to `dir` when the folder cannot be made or opened.
std::string utf8_folder_alias(const std::filesystem::path& dir);

}  // namespace quellora
