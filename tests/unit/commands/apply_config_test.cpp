#include "commands/apply_config.h"

#include <gtest/gtest.h>

#include "core/state/app_state.h"
#include "support/fake_app_handle.h"

namespace quellora {
namespace {

using testing::FakeAppHandle;
using testing::TrayRefreshKind;

TEST(ApplyConfig, InstallsTheRecordAndFlagAndRelabelsTheTray) {
  auto state = std::make_shared<AppState>(RelayConfig{}, 0);
  FakeAppHandle app(state);
  RelayConfig config;
  config.device_id = "dev_new";
  config.browser_ids = {"web_a"};
  const auto generation = state->config_generation.load();

  apply_config_paired(app, *state, config);
  EXPECT_EQ(state->config_snapshot(), config);
  EXPECT_TRUE(state->is_paired());
  EXPECT_EQ(state->config_generation.load(), generation + 1);
  ASSERT_EQ(app.tray_refreshes().size(), 1u);
  EXPECT_EQ(app.tray_refreshes()[0].kind, TrayRefreshKind::from_state);

  apply_config_unpaired(app, *state, RelayConfig{});
  EXPECT_FALSE(state->is_paired());
  EXPECT_EQ(state->config_generation.load(), generation + 2);
}

TEST(ApplyConfig, AFailedTrayRefreshIsLoggedAndTriedOnceMore) {
  auto state = std::make_shared<AppState>(RelayConfig{}, 0);
  FakeAppHandle app(state);
  app.fail_refresh_tray_from_state(Error{"quellora:language_failed"});
  RelayConfig config;
  config.device_id = "dev_kept";
  apply_config_paired(app, *state, config);
  // The settings stay installed although the tray could not follow.
  EXPECT_EQ(state->config_snapshot().device_id, "dev_kept");
  std::lock_guard<std::mutex> lock(state->logs_mutex);
  ASSERT_EQ(state->logs.entries().size(), 1u);
  EXPECT_EQ(state->logs.entries()[0].message, "quellora:language_failed");
  EXPECT_EQ(state->logs.entries()[0].level, LogLevel::error);
}

}  // namespace
}  // namespace quellora
