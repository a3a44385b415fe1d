// Everything the host keeps in the user's runtime folder follows one rule for XDG_RUNTIME_DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_folders.h"
#include "platform/gtk/tray_backend/gtk_tray_backend.h"
#include "platform/single_instance.h"
#include "unit/core/scoped_env.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

TEST(RuntimeFolder, OnlyAnAbsoluteValueIsUsedByEveryReader) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    // nullopt means the value is ignored: for "run/user", user_runtime_dir() gives nothing,
    // single_instance_dir() gives its fallback and tray_icon_dir() goes to the data folder.
    std::optional<fs::path> runtime;
  } cases[] = {
      {"unset", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"relative", "run/user", std::nullopt},
      {"dot-relative", "./run", std::nullopt},
      {"absolute", "/run/user/1000", fs::path("/run/user/1000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv env;
    env.set("HOME", "/h");
    // A known data folder makes the tray's fallback predictable.
    env.set("XDG_DATA_HOME", "/d");
    if (c.value)
      env.set("XDG_RUNTIME_DIR", *c.value);
    else
      env.unset("XDG_RUNTIME_DIR");

    EXPECT_EQ(user_runtime_dir(), c.runtime);
    const fs::path fallback = "/fallback";
    EXPECT_EQ(single_instance_dir(fallback), c.runtime.value_or(fallback));
    // With /run/user/1000 the icons go to /run/user/1000/app.quellora.desktop/tray-icon. The tray
    // adds the application's folder, while the single-instance folder above is the runtime folder
    // itself.
    EXPECT_EQ(gtk::tray_icon_dir(), c.runtime ? *c.runtime / "app.quellora.desktop" / "tray-icon"
                                              : fs::path("/d/app.quellora.desktop/tray-icon"));
  }
}

}  // namespace
}  // namespace quellora
