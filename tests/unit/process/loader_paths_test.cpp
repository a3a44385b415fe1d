// What the loader of a child reads: the library path and the preload list it gets, and whether
// a library planted in its working folder loads into it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/child_process.h"
#include "process/run_process.h"
#include "process/spawn.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

constexpr char kPlanted[] = "libquellora-planted.so";
constexpr char kMarker[] = "planted-library-loaded";
// Prints what the child received; "-" stands for a variable it did not get.
constexpr char kPrintLoaderVariables[] =
    "printf '%s|%s\\n' \"${LD_LIBRARY_PATH--}\" \"${LD_PRELOAD--}\"";

// The variables the child is started with on top of a plain environment.
struct LoaderVariables {
  std::optional<std::string> library_path;
  std::optional<std::string> preload;
};

std::vector<std::string> environment_with(const LoaderVariables& given) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  if (given.library_path) env.push_back("LD_LIBRARY_PATH=" + *given.library_path);
  if (given.preload) env.push_back("LD_PRELOAD=" + *given.preload);
  return env;
}

// A shell in `work` that prints the loader variables it received.
SpawnOptions printing_shell(const LoaderVariables& given, const fs::path& work) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", kPrintLoaderVariables};
  options.env = environment_with(given);
  options.working_dir = work;
  return options;
}

// The one-shot way (Relay actions, agent checks, installs): a guarded run to its end.
std::string guarded_run(const LoaderVariables& given, const fs::path& work) {
  const SpawnOptions options = printing_shell(given, work);
  auto run = run_process(options, "", std::chrono::seconds(30));
  if (!run.ok()) return "not started: " + run.error_text();
  return run->stdout_bytes;
}

// A child bound to the host without a group of its own (forked on the spawner thread).
std::string bound_child(const LoaderVariables& given, const fs::path& work) {
  SpawnOptions options = printing_shell(given, work);
  options.end_with_host = true;
  options.discard_stderr = true;
  auto child = ChildProcess::spawn(options);
  if (!child.ok()) return "not started: " + child.error_text();
  (*child)->close_stdin();
  std::string out;
  for (OutputEvent event = (*child)->next_event(); event.kind != OutputEvent::Kind::end;
       event = (*child)->next_event())
    if (event.kind == OutputEvent::Kind::stdout_line) out += event.bytes + "\n";
  return out;
}

// The opener's way (the browser, the terminal, the restart): this process's own environment.
std::string inherited_environment(const LoaderVariables& given, const fs::path& work) {
  const auto set = [](const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  };
  const char* old_library_path = std::getenv("LD_LIBRARY_PATH");
  const char* old_preload = std::getenv("LD_PRELOAD");
  const LoaderVariables saved{
      old_library_path ? std::optional<std::string>(old_library_path) : std::nullopt,
      old_preload ? std::optional<std::string>(old_preload) : std::nullopt};
  set("LD_LIBRARY_PATH", given.library_path);
  set("LD_PRELOAD", given.preload);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const std::string work_text = work.string();
  char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                        const_cast<char*>(kPrintLoaderVariables), nullptr};
  SpawnPlan plan;
  plan.program = "/bin/sh";
  plan.argv = argv;
  plan.working_dir = work_text.c_str();
  plan.stdin_fd = kNullStream;
  plan.stdout_fd = out[1];
  plan.stderr_fd = kNullStream;
  auto pid = spawn_process(plan);
  set("LD_LIBRARY_PATH", saved.library_path);
  set("LD_PRELOAD", saved.preload);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; pid.ok() && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!pid.ok()) return "not started: " + pid.error_text();
  while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return text;
}

// Children run in the working folder, which holds files from anywhere. A library planted
// there, named as the program asks for it, never loads: empty, "." and other relative entries
// of the library path and relative paths in the preload list are gone before the child
// starts, and a variable with nothing left is gone too. Named by its absolute path, or found
// through an absolute folder, the same library does load: so the marker can show a load.
TEST(ChildLoaderPaths, NoLibraryPlantedInTheWorkingFolderLoads) {
  testing::TempDir tmp;
  const fs::path work = tmp / "work";
  fs::create_directories(work / "sub");
  fs::copy_file(QUELLORA_PLANTED_LIBRARY, work / kPlanted);
  const std::string planted = kPlanted;
  const std::string in_work = (work / kPlanted).string();

  struct Case {
    LoaderVariables given;
    std::string received;  // "<library path>|<preload list>"
    bool loads;
  };
  const Case cases[] = {
      // What `export LD_LIBRARY_PATH=$LD_LIBRARY_PATH:/usr/local/lib` gives on an empty value.
      {{":/usr/local/lib", planted}, "/usr/local/lib|" + planted, false},
      {{"/usr/local/lib:", planted}, "/usr/local/lib|" + planted, false},
      {{"/usr/local/lib::/usr/lib", planted}, "/usr/local/lib:/usr/lib|" + planted, false},
      {{".", planted}, "-|" + planted, false},
      {{"", planted}, "-|" + planted, false},
      {{"sub/..;/usr/lib", planted}, "/usr/lib|" + planted, false},
      {{std::nullopt, "./" + planted}, "-|-", false},
      {{std::nullopt, "sub/../" + planted + " " + planted}, "-|" + planted, false},
      {{"/usr/lib", ": ./" + planted + " :"}, "/usr/lib|-", false},
      {{std::nullopt, in_work}, "-|" + in_work, true},
      {{work.string(), planted}, work.string() + "|" + planted, true},
  };
  struct Way {
    const char* name;
    std::string (*run)(const LoaderVariables&, const fs::path&);
  };
  const Way ways[] = {{"guarded run", &guarded_run},
                      {"bound child", &bound_child},
                      {"inherited environment", &inherited_environment}};
  for (const Way& way : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) +
                   ": LD_LIBRARY_PATH=" + c.given.library_path.value_or("(unset)") +
                   " LD_PRELOAD=" + c.given.preload.value_or("(unset)"));
      fs::remove(work / kMarker);
      EXPECT_EQ(way.run(c.given, work), c.received + "\n");
      EXPECT_EQ(fs::exists(work / kMarker), c.loads);
    }
  }
}

}  // namespace
}  // namespace quellora
