/*
 * Installs packages built in memory over a small installed program, and checks that the folder
 * ends up wholly replaced or left as it was. Tar archives are made entry by entry, which lets a
 * test include names and links that must be refused. Tree images taken before and after show
 * whether an install changed anything. Most of the swap tests run both ways of putting the new
 * tree in place, and one kills the install at each reported step and then runs the recovery. The
 * fixture's set-up can be repeated, so loops start each round from the same old release.
 */
#include "platform/updater/program_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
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
  enum Kind { file, folder, link, hard_link, sparse } kind = file;
  std::string data;  // content, or the link's target; for a sparse file, its first bytes
  // Executable by default, as the host and the Relay must be: a package whose host has mode 0644
  // is refused.
  mode_t mode = 0755;
  la_int64_t size = 0;  // a sparse file's size, a hole after its data
};

// A tar archive of `entries`, written as given, names included: the tar tool would clean up
// the names that the unpacking must refuse.
std::string tar_of(const std::vector<Entry>& entries) {
  // The whole archive must fit in this 1 MiB. A sparse file as large as the buffer still fits,
  // because only its data is stored and not its hole.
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
        // The tar header comes before the content and states its length, so the size has to be set
        // before the header is written.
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
        // A hard link is a regular file entry that names its target and carries no content of its
        // own.
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case Entry::sparse:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, e.size);
        // Declares the one region that holds data, from offset 0; the rest, up to the entry's
        // size, is the hole.
        archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(e.data.size()));
        break;
    }
    archive_write_header(w, entry);
    // For both kinds of link `data` is the target, already in the header, so it must not be
    // written as content too.
    if (e.kind == Entry::file || e.kind == Entry::sparse)
      archive_write_data(w, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and its padding, so `used` is final only after this.
  archive_write_close(w);
  archive_write_free(w);
  return std::string(buffer.data(), used);
}

std::string marker(const std::string& version, const std::string& target = "linux-x86_64") {
  return "{\"version\": \"" + version + "\", \"target\": \"" + target + "\"}";
}

// The smallest tree the tests treat as a complete release: host, Relay, marker, and a folder with
// a file and a link. The names start with "./", and a test that removes an entry must spell it the
// same way.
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
    // lstat describes a link itself, not what it leads to. The mode includes the file type, so a
    // changed permission shows as well as a file that became a folder.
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

// An installed release 0.3.34 in a `lib` folder of its own. SetUp is also called by the tests,
// after they remove the program folder, to get the old release back between rounds.
class ProgramInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_);
    testing::write_file(program_ / "quellora", "#!old host");
    testing::write_file(program_ / "quellora-core", "#!old relay");
    testing::write_file(program_ / kInstallMarker, marker("0.3.34"));
    // The kill test requires the owner's execute bit on both programs, whichever release it finds
    // in place.
    fs::permissions(program_ / "quellora", fs::perms(0755));
    fs::permissions(program_ / "quellora-core", fs::perms(0755));
  }
  // Nothing but the program folder is left in its parent.
  void expect_no_leftovers() {
    // Looks at all names in the parent, not just known ones, so a staging folder of whatever name
    // makes the check fail.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(prefix_.path() / "lib"))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"quellora"});
  }

  TempDir prefix_;
  fs::path program_ = prefix_.path() / "lib" / "quellora";
};

// Both ways of putting the new tree in place: the exchange of two names, and the entry by
// entry move for file systems that cannot exchange.
const bool kSwapWays[] = {true, false};

InstallOptions swap_way(bool exchange) {
  InstallOptions options;
  options.exchange = exchange;
  return options;
}

TEST_F(ProgramInstall, AGoodPackageReplacesTheWholeFolder) {
  // Links that lead back up, even through one another, are fine while they stay inside.
  std::vector<Entry> tree = good_tree();
  // `share/root` leads to the program folder. `share/again` then goes root (program folder),
  // share, root, share, and so ends at `share` itself, which is why `again/notes.txt` reads
  // "notes" below.
  tree.push_back({"share/root", Entry::link, ".."});
  tree.push_back({"share/again", Entry::link, "root/share/root/share"});
  // A sparse file whose end is a hole keeps its whole size.
  const la_int64_t sparse_size = 1 << 20;
  // 4096 bytes of data and a hole of 1044480. An unpacker that only wrote the data would leave a
  // 4096-byte file, so the full size has to be set separately.
  tree.push_back({"share/sparse.bin", Entry::sparse, std::string(4096, 'x'), 0644, sparse_size});
  for (bool exchange : kSwapWays) {
    SCOPED_TRACE(exchange ? "exchange" : "entry by entry");
    fs::remove_all(program_);
    SetUp();
    ASSERT_TRUE(install_program_package(program_, tar_of(tree), "0.3.35", "linux-x86_64",
                                        swap_way(exchange)));
    EXPECT_EQ(testing::read_file(program_ / "quellora"), "#!new host 0.3.35");
    EXPECT_EQ(testing::read_file(program_ / "share" / "current"), "notes");
    EXPECT_EQ(testing::read_file(program_ / "share" / "again" / "notes.txt"), "notes");
    EXPECT_EQ(fs::status(program_ / "quellora").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    const std::string sparse = testing::read_file(program_ / "share" / "sparse.bin");
    EXPECT_EQ(sparse.size(), static_cast<std::size_t>(sparse_size));
    // Compared inside EXPECT_TRUE, so a mismatch does not print a megabyte of text.
    EXPECT_TRUE(sparse == std::string(4096, 'x') + std::string(sparse_size - 4096, '\0'));
    auto record = read_install_record(program_);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, "0.3.35");
    expect_no_leftovers();
  }
}

TEST_F(ProgramInstall, AFolderHoldingAnythingElseIsNeverReplaced) {
  // The program unpacked into a folder of the user's: a swap would take their files away.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  // Each case adds something the package does not have. The last one shows that a file left by an
  // older release counts as foreign too, so an update that drops a file is refused in the same way
  // as one that would take a user's file.
  const Case cases[] = {
      {"a user file beside the program",
       [](const fs::path& p) { testing::write_file(p / "thesis.odt", "years of work"); }},
      {"a user folder beside the program",
       [](const fs::path& p) {
         fs::create_directories(p / "photos");
         testing::write_file(p / "photos" / "1.jpg", "a photo");
       }},
      {"a user file inside a folder the package has",
       [](const fs::path& p) {
         // The old tree has no `share`, but the package does. The folder itself is therefore
         // acceptable, and only the file in it causes the refusal, so the check must look inside
         // shared folders.
         fs::create_directories(p / "share");
         testing::write_file(p / "share" / "mine.txt", "mine");
       }},
      {"an empty folder", [](const fs::path& p) { fs::create_directories(p / "empty"); }},
      {"a link of the user's", [](const fs::path& p) { fs::create_symlink("/", p / "root"); }},
      {"a file the new release no longer has",
       [](const fs::path& p) { testing::write_file(p / "old-only.txt", "from 0.3.34"); }},
  };
  for (bool exchange : kSwapWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (exchange ? ", exchange" : ", entry by entry"));
      fs::remove_all(program_);
      SetUp();
      c.plant(program_);
      // Taken after the planting, so the comparison below covers the user's additions as well as
      // the program.
      const TreeImage before = image_of(program_);
      Status installed = install_program_package(program_, tar_of(good_tree()), "0.3.35",
                                                 "linux-x86_64", swap_way(exchange));
      ASSERT_FALSE(installed);
      // Checks the reason too, so a refusal on other grounds, such as a bad package, does not
      // count.
      EXPECT_NE(installed.error_text().find("not the program's"), std::string::npos)
          << installed.error_text();
      EXPECT_EQ(image_of(program_), before);
      expect_no_leftovers();
    }
  }
}

TEST_F(ProgramInstall, AFileThatArrivesDuringTheSwapIsKept) {
  // A download finishing into the folder between the check and the swap.
  for (bool exchange : kSwapWays) {
    SCOPED_TRACE(exchange ? "exchange" : "entry by entry");
    fs::remove_all(program_);
    SetUp();
    InstallOptions options = swap_way(exchange);
    // The installer calls this at each step with the step's name. Writing at "checked" puts the
    // file in after the check for foreign files has already passed.
    options.on_step = [this](std::string_view step) {
      if (step == "checked") testing::write_file(program_ / "late.pdf", "just downloaded");
    };
    (void)install_program_package(program_, tar_of(good_tree()), "0.3.35", "linux-x86_64", options);
    // The install's own result is ignored above: whether it goes through or gives up, the late
    // file must be in the program folder and a readable marker beside it.
    EXPECT_EQ(testing::read_file(program_ / "late.pdf"), "just downloaded");
    EXPECT_TRUE(read_install_record(program_));
    expect_no_leftovers();
  }
}

// Every step of an install is cut by SIGKILL in a child process; the program folder must then
// hold a runnable program, and the next start's recovery must leave exactly the old tree or
// exactly the new one, and nothing beside it.
TEST_F(ProgramInstall, AKillAtAnyStepLeavesARunnableProgramThatTheNextStartTidies) {
  // The extra entries give the move a nested folder and a new top-level file to place, besides the
  // names both trees share.
  std::vector<Entry> tree = good_tree();
  tree.push_back({"share/deeper/", Entry::folder, ""});
  tree.push_back({"share/deeper/more.txt", Entry::file, "more", 0644});
  tree.push_back({"added.txt", Entry::file, "new in 0.3.35", 0644});
  const std::string package = tar_of(tree);
  // The old tree shares a folder with the new one, so the move fills a folder entry by entry.
  auto set_up_old = [&] {
    fs::remove_all(program_);
    SetUp();
    fs::create_directories(program_ / "share");
    testing::write_file(program_ / "share" / "notes.txt", "old notes");
  };
  set_up_old();
  const TreeImage old_image = image_of(program_);
  // An install without interruption supplies the image of the new tree that every later round is
  // compared with.
  ASSERT_TRUE(install_program_package(program_, package, "0.3.35", "linux-x86_64"));
  const TreeImage new_image = image_of(program_);

  for (bool exchange : kSwapWays) {
    bool finished = false;
    std::size_t steps_seen_old = 0, steps_seen_new = 0;
    // Each round kills one step later than the last, so the number of steps need not be known.
    // With five steps, rounds 0 to 4 are killed, and round 5 finds no step left to die at, exits
    // by itself and ends the loop.
    for (int kill_at = 0; !finished; ++kill_at) {
      SCOPED_TRACE(std::string(exchange ? "exchange" : "entry by entry") + ", killed at step " +
                   std::to_string(kill_at));
      set_up_old();
      // SIGKILL cannot be caught and would end the test program, so the install runs in a child
      // working on the same folder.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        InstallOptions options = swap_way(exchange);
        int step = 0;
        options.on_step = [&](std::string_view) {
          if (step++ == kill_at) ::raise(SIGKILL);
        };
        // The child leaves through _exit, which runs no destructors. Otherwise its copy of the
        // temporary folder object could remove the tree that the parent is about to inspect.
        const bool ok = static_cast<bool>(
            install_program_package(program_, package, "0.3.35", "linux-x86_64", options));
        ::_exit(ok ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A killed child did not exit by itself, so this stays false until a round gets through
      // every step.
      finished = WIFEXITED(status);
      if (finished) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
      // Runnable at once, before any recovery.
      for (const char* name : {"quellora", "quellora-core"}) {
        struct stat st {};
        EXPECT_EQ(::stat((program_ / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) << name;
      }
      EXPECT_TRUE(read_install_record(program_));

      // Also runs after the round that finished, where it must leave the new tree as it is.
      finish_interrupted_install(program_);
      const TreeImage after = image_of(program_);
      // Comparing whole images rules out a mixture, such as the new host beside the old notes.
      EXPECT_TRUE(after == old_image || after == new_image);
      (after == old_image ? steps_seen_old : steps_seen_new)++;
      expect_no_leftovers();
    }
    // Kills before the point of no return roll back, later ones roll forward.
    EXPECT_GT(steps_seen_old, 0u);
    // The round that finishes always counts once as new. More than one therefore means that at
    // least one killed install was completed by the recovery.
    EXPECT_GT(steps_seen_new, 1u);
  }
}

TEST_F(ProgramInstall, RecoveryLeavesAFolderWithoutTheMarkerAlone) {
  // A build folder beside folders that only look like an install's leftovers.
  fs::remove(program_ / kInstallMarker);
  // The marker is what tells an installed program from a build folder. Without it the recovery
  // must not remove anything from the parent, even folders with fitting names.
  const fs::path lib = prefix_.path() / "lib";
  fs::create_directories(lib / ".quellora-update-abcdef");
  fs::create_directories(lib / ".quellora-incoming-abcdef");
  finish_interrupted_install(program_);
  EXPECT_TRUE(fs::exists(lib / ".quellora-update-abcdef"));
  EXPECT_TRUE(fs::exists(lib / ".quellora-incoming-abcdef"));
}

TEST_F(ProgramInstall, ARefusedPackageLeavesTheInstalledFilesByteIdentical) {
  auto with = [](std::vector<Entry> tree, Entry extra) {
    tree.push_back(std::move(extra));
    return tree;
  };
  auto without = [](std::vector<Entry> tree, const std::string& name) {
    // Compares whole names, so removing "./quellora" keeps "./quellora-core".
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
  // Each case spoils a good tree in one respect and names the expected reason. Some links only
  // show their target once followed: `a/up` leads back to the program folder, so
  // `a/up/a/up/a/up/../etc` ends beside that folder, although counting components would put it
  // five levels deep. `parent`, which is `here/..`, stays inside while `here` is taken for a
  // folder, but points out once the later entry makes `here` a link to ".". Links can therefore be
  // judged only with the whole tree known.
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
      {"a link that climbs out through another link",
       tar_of(with(with(with(good_tree(), {"a/", Entry::folder, ""}), {"a/up", Entry::link, ".."}),
                   {"etc_link", Entry::link, "a/up/a/up/a/up/../etc"})),
       points_out},
      {"a link that a later link turns outwards",
       tar_of(
           with(with(good_tree(), {"parent", Entry::link, "here/.."}), {"here", Entry::link, "."})),
       points_out},
      {"links that lead to each other",
       tar_of(with(with(good_tree(), {"x", Entry::link, "y"}), {"y", Entry::link, "x"})),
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
  // Taken once, and the folder is not rebuilt between cases, so each refusal must leave it fit for
  // the next.
  const TreeImage before = image_of(program_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status installed = install_program_package(program_, c.package, "0.3.35", "linux-x86_64");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error_text().find(c.reason), std::string::npos) << installed.error_text();
    EXPECT_EQ(image_of(program_), before);
    expect_no_leftovers();
  }
  // The name of the absolute-path case: it must not have been written outside the program folder
  // either.
  EXPECT_FALSE(fs::exists("/tmp/quellora-escape"));
}

TEST_F(ProgramInstall, AFolderWithoutTheMarkerIsNeverReplaced) {
  // A build folder also holds a host and a Relay; only an installed tree may be swapped.
  fs::remove(program_ / kInstallMarker);
  const TreeImage before = image_of(program_);
  // The same kind of package installs when the marker is there, so the missing marker alone causes
  // this refusal.
  EXPECT_FALSE(install_program_package(program_, tar_of(good_tree()), "0.3.35", "linux-x86_64"));
  EXPECT_EQ(image_of(program_), before);
  expect_no_leftovers();
}

}  // namespace
}  // namespace quellora
