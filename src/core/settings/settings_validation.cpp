/*
 * Tests a settings record one member at a time and stops at the first that fails. Paths go through
 * a form check and then a stat call, and the mappers reduce the detailed text of those checks to
 * one code per member. Nothing is cached and the file system is read on every call, so a record
 * that passed once can fail later when its folder or a program has gone.
 */
#include "core/settings/settings_validation.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "core/identifiers.h"
#include "core/language.h"
#include "core/settings/server_url.h"

namespace quellora {
namespace {

bool is_valid_device_id(std::string_view id) {
  // The length counts bytes: an id of 80 passes, one of 81 fails.
  return !id.empty() && id.size() <= 80 && is_safe_name(id);
}

// The set holds views into `ids` rather than copies. An insert that adds nothing means the id was
// seen before, so a, b, a stops at the third.
bool has_repeated_id(const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) return true;
  }
  return false;
}

// A NUL would cut the path short at the system call, which would then check only a prefix.
Status check_absolute_path(std::string_view path, std::string_view label) {
  if (path.empty()) return Error{std::string(label) + ": path is empty"};
  if (path.front() != '/') return Error{std::string(label) + ": path is not absolute"};
  if (contains_byte(path, '\0')) return Error{std::string(label) + ": path holds a NUL byte"};
  return {};
}

// stat follows symbolic links, so a link to a program counts as the program itself.
Result<mode_t> file_type(std::string_view path, std::string_view label) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) {
    // Saved first, because building the message allocates and may overwrite errno.
    const int err = errno;
    return Error{std::string(label) + ": " + std::generic_category().message(err)};
  }
  return st.st_mode & S_IFMT;
}

}  // namespace

bool contains_byte(std::string_view text, char byte) {
  return text.find(byte) != std::string_view::npos;
}

bool has_invalid_browser_id(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (!is_browser_id(id)) return true;
  }
  return false;
}

Status check_workspace_dir(std::string_view path) {
  if (auto checked = check_absolute_path(path, "workspace"); !checked) return checked;
  auto type = file_type(path, "workspace");
  if (!type) return type.error();
  if (*type != S_IFDIR) return Error{"workspace: not a directory"};
  return {};
}

Status check_binary_path(std::string_view path, std::string_view label) {
  // An empty path passes, so a record may leave a program unset; an empty workspace fails.
  if (path.empty()) return {};
  if (auto checked = check_absolute_path(path, label); !checked) return checked;
  auto type = file_type(path, label);
  if (!type) return type.error();
  if (*type != S_IFREG) return Error{std::string(label) + ": not a regular file"};
  return {};
}

Status workspace_error(const Status& detailed) {
  if (detailed) return {};
  return error_code("workspace_invalid");
}
Status codex_path_error(const Status& detailed) {
  if (detailed) return {};
  return error_code("codex_path_invalid");
}
Status kimi_path_error(const Status& detailed) {
  if (detailed) return {};
  return error_code("kimi_path_invalid");
}
Status claude_path_error(const Status& detailed) {
  if (detailed) return {};
  return error_code("claude_path_invalid");
}

// When several members fail, the order here picks the code: a malformed device id together with a
// missing workspace answers settings_invalid, not workspace_invalid.
Status validate_relay_config(const RelayConfig& config) {
  if (auto url = check_server_url(config.server_url); !url) return url;
  const Error invalid = error_code("settings_invalid");
  if (!is_valid_device_id(config.device_id)) return invalid;
  if (config.account_email && !is_valid_account(*config.account_email)) return invalid;
  if (has_invalid_browser_id(config.browser_ids)) return invalid;
  if (has_repeated_id(config.browser_ids)) return invalid;
  // An index at or beyond kUiLanguageCount marks a language that is not in the list; an unset
  // language passes.
  if (config.ui_language && ui_language_index(*config.ui_language) >= kUiLanguageCount) {
    return invalid;
  }
  if (auto s = workspace_error(check_workspace_dir(config.workspace)); !s) return s;
  if (auto s = codex_path_error(check_binary_path(config.codex_bin, "codex")); !s) return s;
  if (auto s = kimi_path_error(check_binary_path(config.kimi_bin, "kimi")); !s) return s;
  if (auto s = claude_path_error(check_binary_path(config.claude_bin, "claude")); !s) return s;
  // The Relay's state file may not exist yet; only its form is checked.
  if (!config.state_path.empty() &&
      (config.state_path.front() != '/' || contains_byte(config.state_path, '\0'))) {
    return invalid;
  }
  return {};
}

}  // namespace quellora
