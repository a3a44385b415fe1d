// The fake desktop for the keep-awake tests: the tray test application with a real state
// registry, recorded message dialogs, keep-awake started from a private settings folder with
// a registry in memory, and the watcher's body kept instead of started.
#pragma once

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "core/state_registry.h"
#include "shell/keep_awake/keep_awake_stage.h"
#include "support/fake_power_registry.h"
#include "support/temp_dir.h"
#include "unit/tray/tray_test_app.h"

namespace quellora::testing {

class KeepAwakeApp : public TrayTestApp {
 public:
  KeepAwakeApp() : TrayTestApp(fresh_state()) { registry_.manage(app_state()); }

  StateRegistry* states() override { return &registry_; }
  Status show_message_dialog(const std::string& title, const std::string& text) override {
    std::lock_guard<std::mutex> g(dialogs_mutex_);
    dialogs_.emplace_back(title, text);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> dialogs() {
    std::lock_guard<std::mutex> g(dialogs_mutex_);
    return dialogs_;
  }

 private:
  StateRegistry registry_;
  std::mutex dialogs_mutex_;
  std::vector<std::pair<std::string, std::string>> dialogs_;
};

// A settings folder of its own; keep-awake.json sits beside config.json there.
class KeepAwakeFolder {
 public:
  KeepAwakeFolder() {
    setenv("TAMBRIX_TEST_MODE", "1", 1);
    setenv("TAMBRIX_CONFIG_PATH", (dir_.path() / "config.json").c_str(), 1);
  }
  ~KeepAwakeFolder() {
    unsetenv("TAMBRIX_CONFIG_PATH");
    unsetenv("TAMBRIX_TEST_MODE");
  }
  std::filesystem::path file() const { return dir_.path() / "keep-awake.json"; }
  void write(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  TempDir dir_;
};

// Runs the keep-awake stage; the watcher's body lands in `watcher` when given.
inline std::shared_ptr<KeepAwake> start_test_keep_awake(KeepAwakeApp& app,
                                                        std::shared_ptr<FakePowerRegistry> registry,
                                                        std::function<void()>* watcher = nullptr) {
  KeepAwakeStageOptions options;
  options.registry = std::move(registry);
  options.start_thread = [watcher](std::function<void()> body) {
    if (watcher != nullptr) *watcher = std::move(body);
  };
  return start_keep_awake(app, SettingsFolders{}, std::move(options));
}

}  // namespace quellora::testing
