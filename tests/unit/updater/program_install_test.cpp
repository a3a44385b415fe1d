#include "platform/updater/program_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "unit/updater/signing_keys.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Entry {
  std::string name;
  enum Kind { file, folder, link, hard_link } kind = file;
  std::string data;  // content, or the link's target
  mode_t mode = 0755;
};

// A tar archive of `entries`, written as given, names included: the tar tool would clean up
// the names that the unpacking must refuse.
std::string tar_of(const std::vector<Entry>& entries) {
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive* w = archive_write_new();
  archive_write_set_format_pax_restricted(w);
  archive_write_open_memory(w, buffer.data(), buffer.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::hard_link:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    archive_write_header(w, entry);
    if (e.kind == Entry::file) archive_write_data(w, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(w);
  archive_write_free(w);
  return std::string(buffer.data(), used);
}

std::string marker(const std::string& version, const std::string& target = "linux-x86_64") {
  return "{\"version\": \"" + version + "\", \"target\": \"" + target + "\"}";
}

std::vector<Entry> good_tree(const std::string& version = "0.3.35") {
  return {{"./", Entry::folder, ""},
          {"./quellora", Entry::file, "#!new host " + version},
          {"./quellora-core", Entry::file, "#!new relay"},
          {"./quellora-install.json", Entry::file, marker(version), 0644},
          {"./share/", Entry::folder, ""},
          {"./share/notes.txt", Entry::file, "notes", 0644},
          {"./share/current", Entry::link, "notes.txt"}};
}

// Every path under `root` with its kind, mode and bytes (or link target).
using TreeImage = std::map<std::string, std::string>;
TreeImage image_of(const fs::path& root) {
  TreeImage image;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string value = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode))
      value += " -> " + fs::read_symlink(it->path()).string();
    else if (S_ISREG(st.st_mode))
      value += " " + testing::read_file(it->path());
    image[fs::relative(it->path(), root).string()] = value;
  }
  return image;
}

class ProgramInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_);
    testing::write_file(program_ / "quellora", "#!old host");
    testing::write_file(program_ / "quellora-core", "#!old relay");
    testing::write_file(program_ / kInstallMarker, marker("0.3.34"));
    fs::permissions(program_ / "quellora", fs::perms(0755));
    fs::permissions(program_ / "quellora-core", fs::perms(0755));
  }
  // Nothing but the program folder is left in its parent.
  void expect_no_leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(prefix_.path() / "lib"))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"quellora"});
  }

  TempDir prefix_;
  fs::path program_ = prefix_.path() / "lib" / "quellora";
};

TEST_F(ProgramInstall, AGoodPackageReplacesTheWholeFolder) {
  testing::write_file(program_ / "old-only.txt", "gone after the update");
  ASSERT_TRUE(install_program_package(program_, tar_of(good_tree()), "0.3.35", "linux-x86_64"));
  TreeImage image = image_of(program_);
  EXPECT_EQ(image.count("old-only.txt"), 0u);
  EXPECT_EQ(testing::read_file(program_ / "quellora"), "#!new host 0.3.35");
  EXPECT_EQ(testing::read_file(program_ / "share" / "current"), "notes");
  EXPECT_EQ(fs::status(program_ / "quellora").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  auto record = read_install_record(program_);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "0.3.35");
  expect_no_leftovers();
}

TEST_F(ProgramInstall, ARefusedPackageLeavesTheInstalledFilesByteIdentical) {
  auto with = [](std::vector<Entry> tree, Entry extra) {
    tree.push_back(std::move(extra));
    return tree;
  };
  auto without = [](std::vector<Entry> tree, const std::string& name) {
    std::erase_if(tree, [&](const Entry& e) { return e.name == name; });
    return tree;
  };
  struct Case {
    const char* what;
    std::string package;
    const char* reason;
  };
  const char* leaves = "a name leaves the tree";
  const char* points_out = "a link points outside the tree";
  const char* other = "for another release or target";
  const Case cases[] = {
      {"not an archive", "just some bytes", "not a tar archive"},
      {"an empty archive", tar_of({}), "no marker"},
      {"an absolute name", tar_of(with(good_tree(), {"/tmp/quellora-escape", Entry::file, "x"})),
       leaves},
      {"a .. component", tar_of(with(good_tree(), {"share/../../escape", Entry::file, "x"})),
       leaves},
      {"a leading ..", tar_of(with(good_tree(), {"../escape", Entry::file, "x"})), leaves},
      {"a link to an absolute path", tar_of(with(good_tree(), {"etc", Entry::link, "/etc"})),
       points_out},
      {"a link that climbs out", tar_of(with(good_tree(), {"share/up", Entry::link, "../../x"})),
       points_out},
      {"a file written through a link",
       tar_of(with(with(good_tree(), {"here", Entry::link, "."}), {"here/x", Entry::file, "x"})),
       "passes through something that is not a folder"},
      {"a hard link", tar_of(with(good_tree(), {"copy", Entry::hard_link, "quellora"})),
       "a hard link"},
      {"the same name twice", tar_of(with(good_tree(), {"./quellora", Entry::file, "again"})),
       "cannot create a file"},
      {"no Relay", tar_of(without(good_tree(), "./quellora-core")), "lacks quellora-core"},
      {"no host", tar_of(without(good_tree(), "./quellora")), "lacks quellora"},
      {"a host that cannot run",
       tar_of(with(without(good_tree(), "./quellora"), {"quellora", Entry::file, "x", 0644})),
       "lacks quellora"},
      {"no marker", tar_of(without(good_tree(), "./quellora-install.json")), "no marker"},
      {"another release", tar_of(good_tree("0.3.36")), other},
      {"another target",
       tar_of(with(without(good_tree(), "./quellora-install.json"),
                   {"quellora-install.json", Entry::file, marker("0.3.35", "linux-aarch64")})),
       other},
  };
  const TreeImage before = image_of(program_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status installed = install_program_package(program_, c.package, "0.3.35", "linux-x86_64");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error_text().find(c.reason), std::string::npos) << installed.error_text();
    EXPECT_EQ(image_of(program_), before);
    expect_no_leftovers();
  }
  EXPECT_FALSE(fs::exists("/tmp/quellora-escape"));
}

TEST_F(ProgramInstall, AFolderWithoutTheMarkerIsNeverReplaced) {
  // A build folder also holds a host and a Relay; only an installed tree may be swapped.
  fs::remove(program_ / kInstallMarker);
  const TreeImage before = image_of(program_);
  EXPECT_FALSE(install_program_package(program_, tar_of(good_tree()), "0.3.35", "linux-x86_64"));
  EXPECT_EQ(image_of(program_), before);
  expect_no_leftovers();
}

}  // namespace
}  // namespace quellora
