/*
 * Checks how a relay record reaches the shared AppState and the tray. Applying a record installs
 * it together with the paired flag, and the tray is refreshed from the state. A refresh that fails
 * leaves the record in place, is logged and is tried a second time, and the second outcome is the
 * answer. The fake handles count or fail the refreshes, so the tests compare the state, the logs
 * and the attempts after each call.
 */
#include "core/state/apply_config.h"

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
  // Read before the first apply, because both later expectations count from it: each apply raises
  // the generation by exactly one, so the paired and the unpaired call together end at generation
  // + 2.
  const auto generation = state->config_generation.load();

  EXPECT_TRUE(apply_config_paired(app, *state, config).ok());
  EXPECT_EQ(state->config_snapshot(), config);
  EXPECT_TRUE(state->is_paired());
  EXPECT_EQ(state->config_generation.load(), generation + 1);
  ASSERT_EQ(app.tray_refreshes().size(), 1u);
  EXPECT_EQ(app.tray_refreshes()[0].kind, TrayRefreshKind::from_state);

  EXPECT_TRUE(apply_config_unpaired(app, *state, RelayConfig{}).ok());
  EXPECT_FALSE(state->is_paired());
  EXPECT_EQ(state->config_generation.load(), generation + 2);
}

TEST(ApplyConfig, AFailedTrayRefreshIsLoggedAndTriedOnceMore) {
  auto state = std::make_shared<AppState>(RelayConfig{}, 0);
  FakeAppHandle app(state);
  app.fail_refresh_tray_from_state(Error{"quellora:language_failed"});
  RelayConfig config;
  config.device_id = "dev_kept";
  (void)apply_config_paired(app, *state, config);
  // The settings stay installed although the tray could not follow.
  EXPECT_EQ(state->config_snapshot().device_id, "dev_kept");
  std::lock_guard<std::mutex> lock(state->logs_mutex);
  // One entry, although the fake refuses the retry as well: the second failure is answered, not
  // logged.
  ASSERT_EQ(state->logs.entries().size(), 1u);
  EXPECT_EQ(state->logs.entries()[0].message, "quellora:language_failed");
  EXPECT_EQ(state->logs.entries()[0].level, LogLevel::error);
}

// A tray whose refreshes fail a given number of times before they work again.
class FlakyTrayApp : public FakeAppHandle {
 public:
  FlakyTrayApp(std::shared_ptr<AppState> state, int failures)
      : FakeAppHandle(std::move(state)), failures_(failures) {}
  Status refresh_tray_from_state(AppState& state) override {
    ++attempts;
    // With failures = 1 the first call sees 1 and fails; the second sees 0 and reaches the base
    // handle.
    if (failures_-- > 0) return Error{"quellora:language_failed"};
    return FakeAppHandle::refresh_tray_from_state(state);
  }
  int attempts = 0;

 private:
  int failures_;
};

TEST(ApplyConfig, AnswersTheOutcomeOfTheSecondRefreshWhenTheFirstFailed) {
  struct Case {
    int failures;
    bool ok;
    int attempts;
    std::size_t logged;
  };
  // A restore of older settings passes this answer on, so a tray that recovered on the retry
  // must not count as a failure, and one that failed twice must.
  for (const Case& c : {Case{0, true, 1, 0}, Case{1, true, 2, 1}, Case{2, false, 2, 1}}) {
    SCOPED_TRACE(c.failures);
    auto state = std::make_shared<AppState>(RelayConfig{}, 0);
    FlakyTrayApp app(state, c.failures);
    Status applied = apply_config_to_state(app, *state, RelayConfig{}, true);
    EXPECT_EQ(applied.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(applied.error_text(), "quellora:language_failed");
    }
    EXPECT_EQ(app.attempts, c.attempts);
    std::lock_guard<std::mutex> lock(state->logs_mutex);
    EXPECT_EQ(state->logs.entries().size(), c.logged);
  }
}

}  // namespace
}  // namespace quellora
