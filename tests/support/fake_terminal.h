// The desktop's terminal in command tests: the fake application handle opens the terminal
// through the real opener, which finds the test's own x-terminal-emulator script on PATH.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/opener.h"
#include "support/fake_app_handle.h"
#include "support/file_util.h"
#include "support/wait_until.h"

namespace quellora::testing {

class TerminalAppHandle : public FakeAppHandle {
 public:
  using FakeAppHandle::FakeAppHandle;
  Status open_in_terminal(const std::string& program,
                          const std::vector<std::string>& args) override {
    return open_in_terminal_window(program, args);
  }
};

// An executable script at `path`.
inline void write_program(const std::filesystem::path& path, const std::string& script) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, "#!/bin/sh\n" + script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A terminal at `folder`/x-terminal-emulator that writes the arguments it was started with,
// one a line, to `record` (complete once it exists) and runs nothing.
inline void write_recording_terminal(const std::filesystem::path& folder,
                                     const std::filesystem::path& record) {
  write_program(folder / "x-terminal-emulator", "printf '%s\\n' \"$@\" > '" + record.string() +
                                                    ".part'\n/bin/mv '" + record.string() +
                                                    ".part' '" + record.string() + "'\n");
}

}  // namespace quellora::testing
