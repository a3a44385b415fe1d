/*
 * Finds, reads and writes the small JSON file that holds the keep-awake choice. Loading goes from
 * a size-limited read through a parse that refuses repeated members to a reader accepting several
 * shapes, while saving writes just one of them, an object with both members. A file that cannot be
 * used yields the default choice with the save-error flag set, not a failure of the load.
 */
#include "shell/keep_awake/keep_awake_preferences.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/regular_file.h"
#include "shell/keep_awake/keep_awake.h"

namespace quellora {
namespace {

using nlohmann::json;

// A mode value: one of the three texts, or an object whose only member is named by one and
// holds null.
std::optional<KeepAwakeMode> read_mode(const json& value) {
  if (value.is_string()) return parse_keep_awake_mode(value.get_ref<const std::string&>());
  // This accepts, for example, {"ac_power":null}; a second member or a value other than null is
  // refused.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return parse_keep_awake_mode(value.begin().key());
  return std::nullopt;
}

// Accepts {"mode":"always","prevent_lock":true} or the same values by position, ["always",true].
// The lock value may be left out and then keeps its default, but one that is present and not a
// boolean refuses the whole value. Other object members are ignored.
std::optional<KeepAwakePreferences> read_preferences(const json& value) {
  KeepAwakePreferences out;
  if (value.is_object()) {
    auto mode = value.find("mode");
    if (mode == value.end()) return std::nullopt;
    auto read = read_mode(*mode);
    if (!read) return std::nullopt;
    out.mode = *read;
    if (auto lock = value.find("prevent_lock"); lock != value.end()) {
      if (!lock->is_boolean()) return std::nullopt;
      out.prevent_lock = lock->get<bool>();
    }
    return out;
  }
  if (value.is_array()) {
    if (value.empty() || value.size() > 2) return std::nullopt;
    auto read = read_mode(value[0]);
    if (!read) return std::nullopt;
    out.mode = *read;
    if (value.size() == 2) {
      if (!value[1].is_boolean()) return std::nullopt;
      out.prevent_lock = value[1].get<bool>();
    }
    return out;
  }
  return std::nullopt;
}

// Parses `text`, refusing a repeated member in the objects that are read: the outer object
// and a mode object (at the top, under "mode", or as an array element). Members that are
// ignored may hold anything.
std::optional<json> parse_checked(std::string_view text) {
  struct Frame {
    std::set<std::string> keys;
    bool checked = false;
  };
  // One frame for each object still open, innermost last, so a key is compared only with keys of
  // its own object.
  std::vector<Frame> frames;
  bool top_is_array = false;
  std::string top_key;
  bool repeated = false;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::array_start:
        if (depth == 0) top_is_array = true;
        break;
      case json::parse_event_t::object_start:
        // Depth counts the containers already open, so the outer object starts at 0 and a mode
        // object at 1. In {"mode":{"off":null,"off":null}} the inner object is checked and the
        // second "off" refuses the text, while a repeat inside an object under another name
        // passes.
        frames.push_back({{}, depth == 0 || (depth == 1 && (top_is_array || top_key == "mode"))});
        break;
      case json::parse_event_t::object_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        if (depth == 1) top_key = key;
        // Repeats must be caught during parsing, because the finished object holds each key once
        // and no longer shows them.
        if (!frames.empty() && frames.back().checked && !frames.back().keys.insert(key).second)
          repeated = true;
        break;
      }
      default:
        break;
    }
    return true;
  };
  // With exceptions off, malformed text comes back as a discarded value, which is refused below.
  json value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

// The valid file is a few dozen bytes; this bounds what a planted large file can cost.
constexpr std::size_t kPreferencesFileLimit = 64 * 1024;

std::filesystem::path temporary_path(const std::filesystem::path& folder) {
  std::random_device random;
  // Two 32-bit draws fill the 64-bit number printed as 16 hex digits, which makes a clash with
  // another temporary file in the folder very unlikely.
  const std::uint64_t number = (static_cast<std::uint64_t>(random()) << 32) | random();
  char name[64];
  std::snprintf(name, sizeof name, ".keep-awake-%016llx.tmp",
                static_cast<unsigned long long>(number));
  return folder / name;
}

}  // namespace

std::optional<std::filesystem::path> keep_awake_preferences_path(const SettingsFolders& folders) {
  Result<std::filesystem::path> settings = config_path(folders);
  // Without a settings path there is no place to save, and change_keep_awake then refuses each
  // change.
  if (!settings.ok()) return std::nullopt;
  return settings->parent_path() / kKeepAwakeFileName;
}

std::optional<KeepAwakePreferences> parse_keep_awake_preferences(std::string_view text) {
  std::optional<json> value = parse_checked(text);
  if (!value) return std::nullopt;
  if (auto preferences = read_preferences(*value)) return preferences;
  // A bare mode such as "always" or {"always":null} is tried second and leaves lock prevention
  // off.
  if (auto mode = read_mode(*value)) return KeepAwakePreferences{*mode, false};
  return std::nullopt;
}

LoadedKeepAwakePreferences load_keep_awake_preferences(
    const std::optional<std::filesystem::path>& path) {
  LoadedKeepAwakePreferences out;
  // The flag starts as set, so each early return reports trouble unless it is cleared on purpose.
  out.save_error = true;
  if (!path) return out;
  std::string text;
  const ReadOutcome read = read_regular_file(*path, kPreferencesFileLimit, text);
  if (read != ReadOutcome::ok) {
    // A missing file is no error: the defaults apply until a choice is saved.
    out.save_error = read != ReadOutcome::missing;
    return out;
  }
  if (auto preferences = parse_keep_awake_preferences(text)) {
    out.preferences = *preferences;
    out.save_error = false;
  }
  return out;
}

std::string keep_awake_preferences_text(const KeepAwakePreferences& preferences) {
  std::string out = "{\"mode\":\"";
  out += keep_awake_mode_text(preferences.mode);
  // Both members are written even at their defaults, giving for example
  // {"mode":"ac_power","prevent_lock":true}, which parse_keep_awake_preferences reads back to the
  // same choice.
  out += preferences.prevent_lock ? "\",\"prevent_lock\":true}" : "\",\"prevent_lock\":false}";
  return out;
}

Status save_keep_awake_preferences(const std::filesystem::path& path,
                                   const KeepAwakePreferences& preferences) {
  const Error failed = error_code("keep_awake_failed");
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has no folder to create or to hold the temporary file, so it is refused.
  if (folder.empty()) return failed;
  std::error_code ec;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(folder, ec);
  if (ec) return failed;
  AtomicWriteOptions options;
  options.mode = 0666;  // under the file-creation mask, like any file the user makes
  // The temporary file shares the target's folder, so putting it in place need not move data
  // between folders.
  options.temp_path = temporary_path(folder);
  options.exclusive = true;
  return write_file_atomically(path, keep_awake_preferences_text(preferences), failed, options);
}

}  // namespace quellora
