#include "core/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_folders.h"

namespace quellora {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::filesystem::path default_workspace_dir(const std::filesystem::path& home) {
  return home / "Quellora";
}

namespace {

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The folder of one `XDG_DOCUMENTS_DIR="..."` line in the form xdg-user-dirs writes: a double-
// quoted value with \" \\ \$ and \` escaped, either "$HOME" followed by a relative path or an
// absolute path. Any other line, or a value that the shell would expand further, gives none.
std::optional<std::filesystem::path> documents_entry(std::string_view line,
                                                     const std::filesystem::path& home) {
  line = skip_blanks(line);
  constexpr std::string_view kAssignment = "XDG_DOCUMENTS_DIR=\"";
  if (line.substr(0, kAssignment.size()) != kAssignment) return std::nullopt;
  line.remove_prefix(kAssignment.size());
  constexpr std::string_view kHome = "$HOME";
  const bool under_home =
      line.substr(0, kHome.size()) == kHome &&
      (line.size() > kHome.size() && (line[kHome.size()] == '/' || line[kHome.size()] == '"'));
  if (under_home) {
    line.remove_prefix(kHome.size());
  } else if (line.empty() || line.front() != '/') {
    return std::nullopt;
  }
  // Inside double quotes the shell takes a backslash as an escape before these only.
  constexpr std::string_view kEscaped = "\"\\$`";
  std::string value;
  std::size_t at = 0;
  for (;; ++at) {
    if (at == line.size()) return std::nullopt;  // no closing quote
    const char c = line[at];
    if (c == '"') break;
    if (c == '$' || c == '`') return std::nullopt;
    if (c == '\\' && at + 1 < line.size() &&
        kEscaped.find(line[at + 1]) != std::string_view::npos) {
      value += line[++at];
      continue;
    }
    value += c;
  }
  const std::string_view rest = skip_blanks(line.substr(at + 1));
  if (!rest.empty() && rest.front() != '#') return std::nullopt;
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (!under_home) return std::filesystem::path(value);
  while (!value.empty() && value.front() == '/') value.erase(0, 1);
  return value.empty() ? home : home / value;
}

}  // namespace

std::optional<std::filesystem::path> documents_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  std::optional<std::filesystem::path> found;
  if (auto config = user_config_dir()) {
    // The file is a shell fragment that is sourced: the last assignment holds.
    std::ifstream in(*config / "user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (auto entry = documents_entry(line, *home)) found = std::move(entry);
    }
  }
  return found ? *found : *home / "Documents";
}

}  // namespace quellora
