/*
 * Switches start at login on and off by writing or removing a desktop entry, and reads that entry
 * back to tell whether it is in force. The file itself is the only record of the setting, so a
 * change made to it elsewhere shows at the next query. Failures to find, read, quote or prepare
 * the entry are reported with one shared error code.
 */
#include "platform/autostart.h"

#include <sstream>
#include <system_error>

#include "core/app_folders.h"
#include "core/atomic_file.h"
#include "core/regular_file.h"
#include "platform/background_flag.h"

namespace quellora {
namespace {

Error autostart_failed() {
  return error_code("autostart_failed");
}

// Exec quoting: a quoted argument escapes '"', '`', '$' and '\'; then the whole value is a
// desktop-entry string, where '\' itself is escaped again, and '%' starts a field code.
Result<std::string> quote_exec_argument(const std::string& arg) {
  // Two passes in this order: a$b first becomes "a\$b" and then "a\\$b", with the outer quotes
  // part of the value. A percent sign is doubled only in the second pass.
  std::string quoted = "\"";
  for (char c : arg) {
    // The entry is read line by line, so a line break in the path would cut the Exec value short.
    if (c == '\n' || c == '\r' || c == '\0') return autostart_failed();
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

// Also drops a trailing carriage return, so lines ending in CRLF still match the exact comparisons
// in is_enabled().
std::string trim(std::string s) {
  auto start = s.find_first_not_of(" \t");
  auto end = s.find_last_not_of(" \t\r");
  return start == std::string::npos ? std::string() : s.substr(start, end - start + 1);
}

// The entry the host writes is a few hundred bytes; one much larger is not ours.
constexpr std::size_t kEntryFileLimit = 64 * 1024;

}  // namespace

Result<std::filesystem::path> autostart_entry_path() {
  auto config = user_config_dir();
  if (!config) return autostart_failed();
  return *config / "autostart" / "quellora.desktop";
}

Result<std::string> autostart_entry_text(const std::filesystem::path& executable,
                                         const std::string& name) {
  auto exec = quote_exec_argument(executable.string());
  if (!exec) return exec.error();
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + name + "\n";
  text += "Exec=" + *exec + " " + kBackgroundArgument + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

XdgAutostart::XdgAutostart(std::filesystem::path entry, std::filesystem::path executable,
                           std::string name)
    : entry_(std::move(entry)), executable_(std::move(executable)), name_(std::move(name)) {}

Result<bool> XdgAutostart::is_enabled() const {
  std::error_code ec;
  // Looks at the entry without following a link, so a dangling link is not mistaken for a missing
  // entry.
  auto status = std::filesystem::symlink_status(entry_, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    // A missing file means disabled, whether or not an error code came with that answer; other
    // errors are failures.
    if (!ec || ec == std::errc::no_such_file_or_directory) return false;
    return autostart_failed();
  }
  std::string text;
  if (read_regular_file(entry_, kEntryFileLimit, text) != ReadOutcome::ok)
    return autostart_failed();
  std::istringstream in(text);
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (!line.empty() && line[0] == '[') {
      // Keys count only inside this group; a later group header turns matching off again.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Status XdgAutostart::set_enabled(bool enabled) const {
  std::error_code ec;
  if (!enabled) {
    // Removing an entry that does not exist sets no error, so disabling twice succeeds.
    std::filesystem::remove(entry_, ec);
    if (ec) return autostart_failed();
    return {};
  }
  // The text is built before the disk is touched, so a path that cannot be quoted leaves an
  // existing entry unchanged.
  auto text = autostart_entry_text(executable_, name_);
  if (!text) return text.error();
  std::filesystem::create_directories(entry_.parent_path(), ec);
  if (ec) return autostart_failed();
  AtomicWriteOptions options;
  options.mode = 0644;  // desktop sessions read it; nothing secret in it
  return write_file_atomically(entry_, *text, autostart_failed(), options);
}

}  // namespace quellora
