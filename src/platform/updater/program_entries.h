// What an installed release put in its program folder, as the folder's marker records it: every
// file, folder and link by its path below the folder ("share/icons/a.svg"), the marker itself
// aside. An update replaces or removes only what such a record names, so anything else in the
// folder (a user's file) stops the update instead of leaving with the old release.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace quellora {

// The file that marks a folder as an installed program folder: the release and update target it
// holds and, from the release on that wrote it, what that release put there:
// {"version": "...", "target": "linux-x86_64", "entries": [...]}.
inline constexpr const char* kInstallMarker = "quellora-install.json";

enum class EntryKind { file, folder, link };

// Paths below the program folder, '/'-separated, in name order (a folder before what it holds).
using ProgramEntries = std::map<std::string, EntryKind>;

// What a folder whose marker holds no list may hold besides the marker: the host, the Relay,
// quellora-guard, and quellora-host.so, the host of the releases that loaded it from a small
// launcher. An older installer writes no list for the release it installs either, so a later
// release's files count too, and a release that no longer has one of them removes it.
const ProgramEntries& entries_of_unlisted_releases();

// The marker's list, [{"path": "share", "type": "folder"}, ...]. It is read from disk, so it is
// refused unless every path stays below the folder (not absolute, no empty, "." or ".."
// component) and occurs once.
Result<ProgramEntries> entries_from_json(const nlohmann::json& list);
nlohmann::json entries_to_json(const ProgramEntries& entries);

// Every entry below `root` but the marker; links are not followed.
Result<ProgramEntries> list_entries(const std::filesystem::path& root);

// The entries below `root` (in name order, the marker aside) that `listed` lacks or records as
// another kind, at most `limit` of them. Links are not followed, and an unlisted folder is named
// itself, not what it holds.
Result<std::vector<std::string>> unlisted_entries(const std::filesystem::path& root,
                                                  const ProgramEntries& listed, std::size_t limit);

// The first of them; empty when there is none.
Result<std::string> first_unlisted_entry(const std::filesystem::path& root,
                                         const ProgramEntries& listed);

// Removes from `root` the entries of `old_entries` that `new_entries` lacks, what a folder holds
// before the folder, telling `on_removed` each. Never through a link, a folder only when it is
// empty (so whatever arrived in it since stays), and what is already gone is passed over. The
// removals are flushed to disk before it returns, each folder they touched once.
void remove_dropped_entries(const std::filesystem::path& root, const ProgramEntries& old_entries,
                            const ProgramEntries& new_entries,
                            const std::function<void(std::string_view entry)>& on_removed);

}  // namespace quellora
