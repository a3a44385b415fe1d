#include "platform/updater/package_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/unicode_text.h"
#include "core/write_all.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

Error refused(std::string_view why, std::string_view name = {}) {
  std::string text = "update package refused: " + std::string(why);
  if (!name.empty()) text += " (" + escaped_excerpt(name, 200) + ")";
  return Error{text};
}

// The entry's name as a path inside the tree: "./" prefixes and a trailing "/" dropped;
// none for an absolute name, an empty one, or one with a "." or ".." component.
std::optional<fs::path> relative_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with("/")) name.remove_suffix(1);
  if (name.empty() || name == ".") return fs::path();  // the tree's root itself
  if (name.starts_with("/")) return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    out /= std::string(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// A name of the entry as UTF-8, whatever the process's locale: the archive's own bytes where the
// locale cannot hold them (libarchive keeps them then), so such a name is refused, not mangled.
const char* name_of(const char* (*utf8)(archive_entry*), const char* (*in_locale)(archive_entry*),
                    archive_entry* entry) {
  const char* name = utf8(entry);
  return name != nullptr ? name : in_locale(entry);
}

// Every folder on the way to `relative` must be a real folder made by this unpacking, never a
// symbolic link, so no entry is written through a link to somewhere else.
bool parents_are_folders(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    if (std::next(it) == relative.end()) break;
    at /= *it;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(at, ec))) return false;
  }
  return true;
}

constexpr int kMaxLinkHops = 40;

// Where the link at `relative` leads inside the unpacked tree, following the links in it as
// the system would; a component that does not exist is taken by its name. None when the way
// climbs above the root, starts at "/", or loops.
bool link_resolves_inside(const fs::path& root, const fs::path& relative) {
  std::vector<std::string> at;  // the folder reached, as names below the root
  for (auto it = relative.begin(); it != relative.end(); ++it)
    if (std::next(it) != relative.end()) at.push_back(it->string());
  std::error_code ec;
  std::string pending = fs::read_symlink(root / relative, ec).string();
  if (ec) return false;
  int hops = 1;
  std::vector<std::string> rest;  // components still to walk, the next one last
  auto push_target = [&rest](const std::string& target) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= target.size()) {
      auto end = target.find('/', start);
      parts.push_back(target.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  };
  if (pending.empty() || pending.starts_with("/")) return false;
  push_target(pending);
  while (!rest.empty()) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    fs::path path = root;
    for (const auto& name : at) path /= name;
    path /= part;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      at.push_back(std::move(part));
      continue;
    }
    if (++hops > kMaxLinkHops) return false;
    std::string target = fs::read_symlink(path, ec).string();
    if (ec || target.empty() || target.starts_with("/")) return false;
    push_target(target);
  }
  return true;
}

Status write_entry_file(archive* reader, const fs::path& path, mode_t mode, la_int64_t size,
                        std::size_t& total, const ArchiveLimits& limits, std::string_view name) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return refused("cannot create a file", name);
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  if (size < 0) return refused("a file without a size", name);
  // The entry's size counts in full, holes included: that is what the disk may come to hold.
  total += static_cast<std::size_t>(size);
  if (total > limits.max_total_bytes) return refused("larger than allowed");
  const void* block = nullptr;
  size_t length = 0;
  la_int64_t offset = 0;
  while (true) {
    int r = archive_read_data_block(reader, &block, &length, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return refused("unreadable file data", name);
    if (offset < 0 || offset > size || static_cast<la_int64_t>(length) > size - offset)
      return refused("file data beyond the file's size", name);
    if (::lseek(fd, offset, SEEK_SET) < 0 ||
        !write_all(fd, std::string_view(static_cast<const char*>(block), length)))
      return refused("cannot write a file", name);
  }
  // A sparse file may end in a hole, which no data block reaches: the file is extended to
  // its full size, and the size checked.
  struct stat st {};
  if (::ftruncate(fd, size) != 0 || ::fstat(fd, &st) != 0 || st.st_size != size)
    return refused("cannot write a file", name);
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return refused("cannot write a file", name);
  return {};
}

}  // namespace

Status unpack_update_package(std::string_view package, const fs::path& destination,
                             const ArchiveLimits& limits) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                &archive_read_free);
  if (!reader) return refused("no archive reader");
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  archive_read_support_filter_all(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return refused("not a tar archive");

  std::size_t entries = 0, total = 0;
  std::vector<fs::path> folders, links;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning is a name that the process's locale cannot hold (any name beyond ASCII in the C
    // locale): the entry is whole, and its names are taken as UTF-8 below.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return refused("unreadable archive");
    if (++entries > limits.max_entries) return refused("too many entries");
    const char* raw_name = name_of(archive_entry_pathname_utf8, archive_entry_pathname, entry);
    std::string_view name = raw_name ? raw_name : "";
    auto relative = relative_name(name);
    if (!relative) return refused("a name leaves the tree", name);
    // The installed marker lists every name in JSON text, which holds only UTF-8.
    if (!is_valid_utf8(name)) return refused("a name is not UTF-8 text", name);
    if (archive_entry_hardlink(entry) != nullptr) return refused("a hard link", name);
    const mode_t type = archive_entry_filetype(entry);
    if (relative->empty()) {
      if (type != AE_IFDIR) return refused("the root is not a folder");
      continue;
    }
    if (!parents_are_folders(destination, *relative))
      return refused("a name passes through something that is not a folder", name);
    const fs::path path = destination / *relative;
    std::error_code ec;
    switch (type) {
      case AE_IFDIR:
        if (::mkdir(path.c_str(), 0700) != 0) return refused("cannot create a folder", name);
        folders.push_back(path);
        break;
      case AE_IFREG: {
        // Only the permission bits that a program file needs: no set-id, sticky or shared
        // write bits.
        const mode_t mode = archive_entry_perm(entry) & 0755;
        if (auto s = write_entry_file(reader.get(), path, mode | 0600, archive_entry_size(entry),
                                      total, limits, name);
            !s)
          return s;
        break;
      }
      case AE_IFLNK: {
        const char* target = name_of(archive_entry_symlink_utf8, archive_entry_symlink, entry);
        if (!target || *target == '\0' || *target == '/')
          return refused("a link points outside the tree", name);
        if (::symlink(target, path.c_str()) != 0) return refused("cannot create a link", name);
        links.push_back(*relative);
        break;
      }
      default:
        return refused("an entry that is not a file, folder or link", name);
    }
  }
  // Links are judged once the whole tree stands: a later link can change where an earlier one
  // leads (`b -> .` turns `a -> b/..` into the root's parent).
  for (const fs::path& link : links)
    if (!link_resolves_inside(destination, link))
      return refused("a link points outside the tree", link.string());
  // Folders get their final mode and are flushed last, after everything inside them.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (::chmod(it->c_str(), 0755) != 0) return refused("cannot finish a folder");
    int fd = ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return refused("cannot finish a folder");
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return refused("cannot finish a folder");
  }
  return {};
}

}  // namespace quellora
