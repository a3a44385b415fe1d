// The tray's refresh rules against the fake tray: what each refresh relabels, what it leaves
// alone, the header decoration and the failures that every caller sees as
// "quellora:language_failed".
#include <gtest/gtest.h>

#include <functional>

#include "core/state/push_log.h"
#include "core/state/relay_snapshot.h"
#include "shell/report_error.h"
#include "shell/tray/menu_header.h"
#include "shell/tray/tray_menu_handles.h"
#include "shell/tray/tray_refresh.h"
#include "shell/tray/tray_window_startup.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

using testing::FakeTrayIcon;
using testing::FakeTrayItem;
using testing::TrayTestApp;

// Holds one state and one fake application for each test. Tests call build() themselves, because
// some set the language or the pairing first and one needs a tray that was never built.
class TrayRefresh : public ::testing::Test {
 protected:
  // Runs the real startup with a thread starter that drops the refresh loop, so nothing refreshes
  // the tray behind the test's back. It returns void because ASSERT_NE leaves the function without
  // a value.
  void build() {
    testing::TrayWindowStageOptionsForTest(options_);
    start_tray_and_window(app_, state_, options_);
    ASSERT_NE(icon(), nullptr);
  }
  FakeTrayIcon* icon() { return app_.tray.icon(); }
  // Dereferences the result of the lookup, so it needs a built menu and an id that exists in it.
  FakeTrayItem& item(const std::string& id) { return *app_.tray.item(id); }
  std::string text(const std::string& id) { return item(id).text(); }
  // Changes only the stored phase and refreshes nothing. It matters to calls that read the phase
  // from the state; refresh() passes its own.
  void set_phase(RelayPhase phase) {
    std::lock_guard<std::mutex> g(state_->runtime_mutex);
    state_->runtime.phase = phase;
  }
  // Holds the menu refresh lock around the call, then lets it go. It calls the free function and
  // not the application's method, so tray_refresh_calls does not count it.
  Status refresh(RelayPhase phase) {
    auto lock = state_->lock_menu_refresh();
    return refresh_tray(app_, *state_, phase);
  }

  // Must be declared before app_, which is built from it: members are initialised in the order of
  // their declaration.
  std::shared_ptr<AppState> state_ = testing::fresh_state();
  TrayTestApp app_{state_};
  TrayWindowStageOptions options_;
};

// The rows show what wins: recovery first, then a missing pairing, then the phase. An update
// changes the menu item and the tooltip whatever the others say.
TEST_F(TrayRefresh, DisplayRulesForPairingRecoveryAndUpdates) {
  struct Case {
    bool paired, recovery, update;
    RelayPhase phase;
    const char* status;
    const char* update_item;
    const char* tooltip;
  };
  const Case cases[] = {
      {false, false, false, RelayPhase::connected, "Status: Not connected",
       "Check for Updates\u2026", "Quellora \u00b7 Not connected"},
      {true, false, false, RelayPhase::stopped, "Stopped", "Check for Updates\u2026",
       "Quellora \u00b7 Stopped"},
      {true, false, false, RelayPhase::starting, "Connecting", "Check for Updates\u2026",
       "Quellora \u00b7 Connecting"},
      // Recovery shows the error phase whatever the Relay does, paired or not.
      {false, true, false, RelayPhase::connected, "Needs attention", "Check for Updates\u2026",
       "Quellora \u00b7 Needs attention"},
      {true, true, true, RelayPhase::stopping, "Needs attention", "Install Update\u2026",
       "Quellora \u00b7 Needs attention \u00b7 Update available"},
      {true, false, true, RelayPhase::connected, "Connected", "Install Update\u2026",
       "Quellora \u00b7 Connected \u00b7 Update available"},
      {false, false, true, RelayPhase::stopped, "Status: Not connected", "Install Update\u2026",
       "Quellora \u00b7 Not connected \u00b7 Update available"},
  };
  build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tooltip);
    // All rows share one state and one tray, so each row sets all three flags; one left out would
    // keep its value from the row before.
    state_->set_paired(c.paired);
    state_->set_recovery_required(c.recovery);
    state_->set_update_available_flag(c.update);
    ASSERT_TRUE(refresh(c.phase).ok());
    EXPECT_EQ(text("relay_status"), c.status);
    EXPECT_EQ(text("check_updates"), c.update_item);
    EXPECT_EQ(icon()->tooltip(), c.tooltip);
    // The header mirrors the first item, and the button speaks the same state.
    EXPECT_EQ(icon()->header_view()->find_tag(kHeaderStatusTextTag)->content, c.status);
    // The header's label repeats the first item in full and says nothing of an update: "Quellora,
    // Status: Not connected", where the tooltip has "Not connected" and may add "Update
    // available".
    EXPECT_EQ(icon()->header_view()->accessibility_label, std::string("Quellora, ") + c.status);
  }
}

TEST_F(TrayRefresh, FromStateUsesTheRelayPhaseOfTheState) {
  build();
  state_->set_paired(true);
  set_phase(RelayPhase::connected);
  // No phase is passed and the test takes no lock around the call, unlike in refresh().
  ASSERT_TRUE(refresh_tray_locked(app_, *state_).ok());
  EXPECT_EQ(text("relay_status"), "Connected");
  EXPECT_EQ(icon()->header_view()->find_tag(kHeaderStatusDotTag)->colour, "systemGreenColor");
}

// A relabelled item would lose its "sentinel" text, so finding it afterwards shows the refresh did
// not touch the item.
TEST_F(TrayRefresh, RelayRefreshLeavesQuitItemAndKeepAwakeSubmenuAlone) {
  build();
  ASSERT_TRUE(item("quit").set_text("sentinel").ok());
  ASSERT_TRUE(item("keep_awake").set_text("sentinel").ok());
  // The mode item keeps its normal words, and writing the same words again would not show in the
  // text, so the number of changes is compared.
  const int mode_changes = item("keep_awake_off").text_changes();
  state_->set_paired(true);
  ASSERT_TRUE(refresh(RelayPhase::stopping).ok());
  EXPECT_EQ(text("relay_status"), "Stopping");
  EXPECT_EQ(text("quit"), "sentinel");
  EXPECT_EQ(text("keep_awake"), "sentinel");
  EXPECT_EQ(item("keep_awake_off").text_changes(), mode_changes);
}

TEST_F(TrayRefresh, LanguageChangeRelabelsEverything) {
  build();
  // The relay refresh leaves this text alone, but a change of language has to overwrite it.
  ASSERT_TRUE(item("quit").set_text("sentinel").ok());
  state_->set_paired(true);
  set_phase(RelayPhase::stopped);
  const UiLanguage ar = 4;
  {
    // apply_ui_language is called with the refresh lock held; the block releases it before the
    // checks.
    auto lock = state_->lock_menu_refresh();
    ASSERT_TRUE(apply_ui_language(app_, *state_, ar).ok());
  }
  EXPECT_EQ(text("relay_status"), "\u0645\u062a\u0648\u0642\u0641");  // متوقف
  EXPECT_EQ(text("open_settings"), "\u0625\u0638\u0647\u0627\u0631 Quellora");
  EXPECT_EQ(text("quit"), "\u0625\u0646\u0647\u0627\u0621 Quellora");
  EXPECT_EQ(text("keep_awake_always"), "\u062f\u0627\u0626\u0645\u064b\u0627");  // دائمًا
  // No keep-awake status was set, so the submenu shows the default one, composed from the Arabic
  // texts.
  EXPECT_EQ(text("keep_awake"), status_pair_text(keep_awake_texts(ar), KeepAwakeStatus{}));
  EXPECT_EQ(icon()->tooltip(), "Quellora \u00b7 \u0645\u062a\u0648\u0642\u0641");
  // The button's label uses the Arabic comma; the submenu got its state image in Arabic too.
  EXPECT_EQ(icon()->button_accessibility().label, "Quellora\u060c \u0645\u062a\u0648\u0642\u0641");
  EXPECT_EQ(item("keep_awake").state_image(), StatusImageKind::gray);
}

TEST_F(TrayRefresh, MenusFollowTheDirectionOfEachLanguage) {
  // Built in Urdu: right to left before the first item is made.
  state_->store_ui_language(9);
  build();
  // front() on an empty vector is undefined behaviour, so the test stops here if no direction was
  // set.
  ASSERT_FALSE(app_.tray.direction_calls.empty());
  EXPECT_TRUE(app_.tray.direction_calls.front());
  // Neighbouring steps expect opposite directions. If a change of language made no direction call,
  // back() would still hold the value of the step before and the comparison would fail.
  const struct {
    UiLanguage language;
    bool right_to_left;
  } steps[] = {{0, false}, {4, true}, {1, false}, {9, true}, {2, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(kUiLanguageCodes[step.language]);
    auto lock = state_->lock_menu_refresh();
    ASSERT_TRUE(apply_ui_language(app_, *state_, step.language).ok());
    EXPECT_EQ(app_.tray.direction_calls.back(), step.right_to_left);
  }
}

// build() is not called, so the state has no menu handles, and each of the three ways in has to
// give the same error.
TEST_F(TrayRefresh, WithoutHandlesEveryRefreshFails) {
  EXPECT_EQ(refresh(RelayPhase::stopped).error_text(), "quellora:language_failed");
  auto lock = state_->lock_menu_refresh();
  EXPECT_EQ(apply_ui_language(app_, *state_, 1).error_text(), "quellora:language_failed");
  EXPECT_EQ(tray_menu_handles(*state_).error_text(), "quellora:language_failed");
}

// Each row gets its own state and application, since a broken fake would spoil the rows after it.
// The damage is done after a good start, so the failure comes from the refresh.
TEST(TrayRefreshFailures, EachBreakageAnswersLanguageFailedAndLeavesTheFlag) {
  const std::vector<std::pair<const char*, std::function<void(TrayTestApp&)>>> breakages = {
      {"item refuses", [](TrayTestApp& a) { a.tray.failing_change.insert("check_updates"); }},
      {"tooltip refused", [](TrayTestApp& a) { a.tray.icon()->fail_tooltip = true; }},
      {"button read-back differs",
       [](TrayTestApp& a) { a.tray.icon()->button_keeps_accessibility = false; }},
      {"main thread refuses the job",
       [](TrayTestApp& a) { a.tray.icon()->accepts_main_thread = false; }},
      {"job off the main thread", [](TrayTestApp& a) { a.tray.icon()->main_thread = false; }},
      {"tray gone", [](TrayTestApp& a) { a.tray.remove_tray(); }},
  };
  for (const auto& [name, breakage] : breakages) {
    SCOPED_TRACE(name);
    auto state = testing::fresh_state();
    TrayTestApp app(state);
    TrayWindowStageOptions options;
    testing::TrayWindowStageOptionsForTest(options);
    start_tray_and_window(app, state, options);
    // Startup has already set the mark. It is checked and then cleared, because a mark left over
    // from startup would hide whether the failed refresh sets it.
    ASSERT_TRUE(state->window_hide_recovery());
    state->set_window_hide_recovery(false);
    breakage(app);
    auto lock = state->lock_menu_refresh();
    EXPECT_EQ(refresh_tray(app, *state, RelayPhase::stopped).error_text(),
              "quellora:language_failed");
    // Only a confirmed decoration marks the window as safe to hide.
    EXPECT_FALSE(state->window_hide_recovery());
  }
}

// No tray host shows the icon (none runs, or it went away): the menu is still relabelled and
// decorated, and nothing failed, but the window is not marked as safe to hide either.
TEST_F(TrayRefresh, AnIconNoHostShowsIsRefreshedWithoutFailureAndWithoutTheMark) {
  build();
  // The icon is hidden but not removed: handles and header still exist, so the refresh can finish.
  // In the "tray gone" row above it cannot.
  icon()->visible = false;
  state_->set_window_hide_recovery(false);
  state_->set_paired(true);
  {
    auto lock = state_->lock_menu_refresh();
    EXPECT_TRUE(refresh_tray(app_, *state_, RelayPhase::connected).ok());
    // "connected" was only an argument of the call before and is not stored, so the language
    // change goes back to the phase in the state, which is still stopped.
    EXPECT_TRUE(apply_ui_language(app_, *state_, 4).ok());
  }
  EXPECT_EQ(text("quit"), "\u0625\u0646\u0647\u0627\u0621 Quellora");
  EXPECT_EQ(icon()->header_view()->find_tag(kHeaderStatusTextTag)->content, text("relay_status"));
  // The Relay's own phase (stopped) in Arabic, with the Arabic comma.
  EXPECT_EQ(icon()->button_accessibility().label, "Quellora\u060c \u0645\u062a\u0648\u0642\u0641");
  EXPECT_FALSE(state_->window_hide_recovery());

  // Once a host shows it again, the next decoration marks the window as safe to hide.
  icon()->visible = true;
  ASSERT_TRUE(refresh_tray_locked(app_, *state_).ok());
  EXPECT_TRUE(state_->window_hide_recovery());
}

TEST_F(TrayRefresh, HeaderIsBuiltOnceWidensForLongTextsAndColoursTheDot) {
  // Set before the build so that the first header already reads "Stopped" and not "Status: Not
  // connected".
  state_->set_paired(true);
  build();
  EXPECT_EQ(icon()->header_installs, 1);
  // Kept across the refreshes below, which is fine only as long as the header is changed in place;
  // the install count has to stay at 1.
  MenuHeaderView* header = icon()->header_view();
  ASSERT_NE(header, nullptr);
  // A short text keeps the minimum width.
  EXPECT_EQ(header->frame.width, 224);
  EXPECT_EQ(icon()->menu_minimum_width(), 224);
  EXPECT_EQ(header->find_tag(kHeaderStatusDotTag)->colour, "secondaryLabelColor");
  EXPECT_EQ(
      icon()->button_accessibility(),
      (ButtonAccessibility{"Quellora, Stopped", "Open the Quellora menu", "QuelloraMenuBarItem"}));

  state_->set_recovery_required(true);
  ASSERT_TRUE(refresh(RelayPhase::connected).ok());
  EXPECT_EQ(icon()->header_installs, 1);
  // The count shows that a refresh updates the existing views and adds none.
  EXPECT_EQ(header->subviews.size(), 4u);
  // Recovery turns the passed connected phase into the error phase, so the dot is orange and not
  // green.
  EXPECT_EQ(header->find_tag(kHeaderStatusDotTag)->colour, "systemOrangeColor");

  // The fake measures 7 points a character: 30 characters need 210 + 79 points.
  ASSERT_TRUE(item("relay_status").set_text(std::string(30, 'x')).ok());
  {
    auto lock = state_->lock_menu_refresh();
    // Decorates from the text the item has now. A full refresh would relabel the item first and
    // the long text would be gone.
    ASSERT_TRUE(post_menu_decoration(app_, *state_, 0, "label", "help").ok());
  }
  EXPECT_EQ(header->frame.width, 289);
  // The text starts at 63 and 16 points remain to its right: 63 + 210 + 16 = 289.
  EXPECT_EQ(header->find_tag(kHeaderStatusTextTag)->frame, (HeaderFrame{63, 12, 210, 15}));
  EXPECT_EQ(icon()->menu_minimum_width(), 289);
  // Recovery is still required, yet the dot is no longer orange: this call does not apply the
  // recovery rule itself.
  EXPECT_EQ(header->find_tag(kHeaderStatusDotTag)->colour, "secondaryLabelColor");
}

TEST_F(TrayRefresh, ForeignViewUnderTheStatusTagIsNeverReplaced) {
  build();
  // The tag stays and only the kind changes, so the lookup still finds a view, but not one meant
  // for text. The refresh has to fail instead of writing to it or installing a new header.
  icon()->header_view()->find_tag(kHeaderStatusTextTag)->kind = HeaderSubviewKind::image;
  auto lock = state_->lock_menu_refresh();
  EXPECT_EQ(refresh_tray(app_, *state_, RelayPhase::stopped).error_text(),
            "quellora:language_failed");
  EXPECT_EQ(icon()->header_installs, 1);
}

TEST_F(TrayRefresh, ReportErrorLogsOnceSendsOneStatusAndRetriesAFailedTrayRefreshOnce) {
  build();
  // The counter may already have moved during the build, so only the difference is compared.
  const int before = app_.tray_refresh_calls;
  report_error(app_, *state_, "quellora:window_failed");
  EXPECT_EQ(app_.tray_refresh_calls - before, 1);
  ASSERT_EQ(app_.events_named(kRelayStatusEvent).size(), 1u);
  EXPECT_NE(app_.events_named(kRelayStatusEvent)[0].payload_json.find("quellora:window_failed"),
            std::string::npos);
  ASSERT_EQ(relay_status_snapshot(*state_).logs.size(), 1u);

  icon()->button_keeps_accessibility = false;  // the decoration is no longer confirmed
  // Clears the recorded events, but the logs live in the state. That is why one event and two log
  // entries are expected at the end.
  app_.clear_records();
  const int failing_before = app_.tray_refresh_calls;
  report_error(app_, *state_, "quellora:window_failed");
  // The first try and one retry. Both fail here, and the error is still logged once and sent once.
  EXPECT_EQ(app_.tray_refresh_calls - failing_before, 2);
  EXPECT_EQ(app_.events_named(kRelayStatusEvent).size(), 1u);
  EXPECT_EQ(relay_status_snapshot(*state_).logs.size(), 2u);
}

TEST_F(TrayRefresh, AgentItemsAreLabelledInProviderOrder) {
  build();
  std::vector<TrayItemPtr> items;
  // One item more than there are agents to label, so the last one shows that the update stops at
  // six.
  for (int i = 0; i < 7; ++i)
    items.push_back(
        app_.tray
            .make_item({TrayItemKind::normal, "agent" + std::to_string(i), "", true, false, ""})
            .value());
  {
    // The mutex is released at the end of the block, before update_agent_items runs.
    std::lock_guard<std::mutex> g(state_->agent_availability_mutex);
    // Claude comes first and Codex twice, to show that neither the order of the records nor a
    // later duplicate affects the labels.
    state_->agent_availability = {
        {AgentProvider::claude, AgentReadiness::ready, std::nullopt, ""},
        {AgentProvider::codex, AgentReadiness::not_logged_in, std::nullopt, ""},
        {AgentProvider::codex, AgentReadiness::ready, std::nullopt, ""},
    };
  }
  ASSERT_TRUE(update_agent_items(*state_, items).ok());
  EXPECT_EQ(items[0]->text(), "Codex \u00b7 Sign in needed");  // the first record counts
  EXPECT_EQ(items[1]->text(), "Claude Code \u00b7 Available");
  EXPECT_EQ(items[2]->text(), "Kimi Code \u00b7 Checking");
  EXPECT_EQ(items[5]->text(), "MiniMax Code \u00b7 Checking");
  EXPECT_EQ(items[6]->text(), "");  // at most six
}

// The check and the sleep are passed in as functions, so the loop runs on the test's own thread
// and no real time passes.
TEST_F(TrayRefresh, RefreshLoopChecksFirstAndEndsOnceTheTrayIsGone) {
  build();
  std::vector<std::string> steps;
  refresh_tray_loop(
      app_, [&] { steps.push_back("check"); }, std::chrono::seconds(60),
      [&](std::chrono::seconds s) {
        steps.push_back("sleep " + std::to_string(s.count()));
        // The second sleep is the fourth step, so the tray goes away there. The loop has to notice
        // it after the sleep and end without a third check.
        if (steps.size() > 3) app_.tray.remove_tray();
      });
  EXPECT_EQ(steps, (std::vector<std::string>{"check", "sleep 60", "check", "sleep 60"}));
}

}  // namespace
}  // namespace quellora
