/*
 * Builds one PATH string from the agents' folders, two system folders and the host's entries.
 * Every candidate goes through Gathered::add, whose call order is the search order, and the result
 * is joined with ":" and made valid UTF-8. If a gathered folder cannot be written in that form, a
 * second list of host entries alone replaces the first.
 */
#include "relay/relay_path.h"

#include <filesystem>

#include "relay/utf8_lossy.h"

namespace quellora {
namespace {

// Folders compare by their components: "/usr/bin", "/usr/bin/" and "/usr//bin" are one.
std::string path_key(const std::string& folder) {
  std::string key;
  std::size_t i = 0;
  while (i < folder.size()) {
    const std::size_t next = folder.find('/', i);
    const std::string part =
        folder.substr(i, next == std::string::npos ? std::string::npos : next - i);
    // ".." is kept as a component, so "/a/../b" and "/b" count as two folders.
    if (!part.empty() && part != ".") key += "/" + part;
    if (next == std::string::npos) break;
    i = next + 1;
  }
  return key.empty() ? "/" : key;
}

// Empty pieces are kept: "/bin::/sbin" gives three. Gathered::add drops them later.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Keys serve only for comparing; folders keep the spelling that came first, so "/usr/bin/"
// followed by "/usr/bin" leaves "/usr/bin/".
struct Gathered {
  std::vector<std::string> folders;
  std::vector<std::string> keys;
  void add(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') return;
    const std::string key = path_key(folder);
    for (const auto& k : keys)
      if (k == key) return;
    keys.push_back(key);
    folders.push_back(folder);
  }
  std::string joined() const {
    std::string out;
    for (const auto& f : folders) {
      if (!out.empty()) out += ':';
      out += f;
    }
    return out;
  }
};

}  // namespace

std::string compose_relay_path(const RelayPathInputs& inputs) {
  Gathered all;
  for (const auto& bin : inputs.agent_bins)
    if (!bin.empty()) all.add(std::filesystem::path(bin).parent_path().string());
  for (const auto& dir : inputs.agent_search_dirs) all.add(dir);
  all.add("/usr/sbin");
  all.add("/sbin");
  std::vector<std::string> host_entries;
  if (inputs.host_path) host_entries = split(*inputs.host_path, ':');
  for (const auto& entry : host_entries) all.add(entry);

  // Host entries were split at ":", so only an agent folder can hold one.
  bool has_colon = false;
  for (const auto& f : all.folders) has_colon |= f.find(':') != std::string::npos;
  if (has_colon) {
    // A folder holding ":" cannot be written into PATH; fall back to the host's own entries.
    Gathered host;
    for (const auto& entry : host_entries) host.add(entry);
    return host.folders.empty() ? kFallbackRelayPath : utf8_lossy(host.joined());
  }
  return utf8_lossy(all.joined());
}

}  // namespace quellora
