// Keep-awake in the host around it: the start-up stage, the menu clicks with their messages,
// the window's two commands, the watcher and the exit, against the fake tray and a registry in
// memory.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/command_bodies.h"
#include "platform/run_event.h"
#include "shell/exit/exit_hooks.h"
#include "shell/exit/run_events.h"
#include "shell/keep_awake/keep_awake_menu_events.h"
#include "shell/keep_awake/keep_awake_watcher.h"
#include "shell/tray/keep_awake_texts.h"
#include "shell/tray/menu_header.h"
#include "unit/keep_awake/keep_awake_app.h"
#include "unit/keep_awake/wake_texts_table.h"

namespace quellora {
namespace {

using testing::FakePowerRegistry;
using testing::KeepAwakeApp;
using testing::KeepAwakeFolder;
using testing::RecordedEvent;

constexpr const char* kChanged = "keep-awake-changed";

// Searches the code table and returns the index as the language. An unknown code marks the test as
// failed but still returns 0, so the caller goes on with a valid index.
UiLanguage language_of(std::string_view code) {
  for (UiLanguage i = 0; i < kUiLanguageCount; ++i)
    if (kUiLanguageCodes[i] == code) return i;
  ADD_FAILURE() << code;
  return 0;
}

// Keep-awake started from its own folder, with the tray built around it.
struct Harness {
  // A test that wants a saved choice must write the file and set up the registry before this call,
  // because the restore happens inside it. Keep-awake comes before the tray so that the menu is
  // built with the restored status. The records are cleared last, so changed_events() counts from
  // 0 whatever start-up sent. Without a watcher pointer the watcher's body is dropped.
  void start(std::function<void()>* watcher = nullptr) {
    keep_awake_ = testing::start_test_keep_awake(app_, registry_, watcher);
    TrayWindowStageOptions options;
    testing::TrayWindowStageOptionsForTest(options);
    start_tray_and_window(app_, app_.app_state(), options);
    app_.clear_records();
  }
  // Reads the same locked state that the tests hand to watch_keep_awake, so it shows what a pass
  // has changed.
  KeepAwakeStatus status() { return read_keep_awake_status(*keep_awake_->locked); }
  std::string text(const std::string& id) { return app_.tray.item(id)->text(); }
  // Collects every checked mode instead of the first one, so a menu with two checked modes, or
  // none, fails the comparison with a one-element list.
  std::vector<std::string> checked_modes() {
    std::vector<std::string> out;
    for (const char* id : {"keep_awake_off", "keep_awake_ac_power", "keep_awake_always"})
      if (app_.tray.item(id)->checked()) out.push_back(id);
    return out;
  }
  std::size_t changed_events() { return app_.events_named(kChanged).size(); }

  // Declared first, so the environment variables that point to this folder are set before the app
  // exists and are unset only after the members below are destroyed.
  KeepAwakeFolder folder_;
  // Shared with the stage, so a test can change the power source or make calls fail after
  // keep-awake has started.
  std::shared_ptr<FakePowerRegistry> registry_ = std::make_shared<FakePowerRegistry>();
  KeepAwakeApp app_;
  std::shared_ptr<KeepAwake> keep_awake_;
};

class KeepAwakeFlow : public ::testing::Test, public Harness {};

TEST_F(KeepAwakeFlow, StartUpRestoresTheSavedChoiceAndShowsIt) {
  folder_.write(R"({"mode":"ac_power","prevent_lock":false})");
  // Set before start() because the restore applies the mode at once: on battery the ac_power mode
  // has to come up waiting.
  registry_->set_power_source(std::string(kBatteryPower));
  start();
  EXPECT_EQ(managed_keep_awake(app_), keep_awake_);
  EXPECT_EQ(status().mode, KeepAwakeMode::ac_power);
  EXPECT_FALSE(status().error);
  EXPECT_EQ(text("keep_awake"),
            "Keep computer awake \u00b7 Plugged in \u00b7 Waiting for external power");
  EXPECT_EQ(checked_modes(), std::vector<std::string>{"keep_awake_ac_power"});
  EXPECT_EQ(text("prevent_automatic_lock"), "Prevent automatic lock while keeping awake");
  // A waiting mode keeps the choice but holds nothing in the registry.
  EXPECT_EQ(registry_->live_count(), 0u);
}

TEST_F(KeepAwakeFlow, AnUnreadableFileStartsOffWithAnErrorUntilASaveSucceeds) {
  // The object alone would be accepted as "always". The text after it makes the whole file
  // refused, so the mode falls back to off.
  folder_.write("{\"mode\":\"always\"} trailing");
  start();
  EXPECT_EQ(status().mode, KeepAwakeMode::off);
  EXPECT_TRUE(status().error);
  // Off is already the mode in force, yet the click still writes the file, and that successful
  // save is what clears the error.
  handle_keep_awake_menu_event(app_, "keep_awake_off");
  EXPECT_FALSE(status().error);
  EXPECT_EQ(folder_.read(), R"({"mode":"off","prevent_lock":false})");
}

TEST_F(KeepAwakeFlow, MenuClicksSaveApplyRefreshAndTellTheWindow) {
  start();
  ASSERT_TRUE(handle_keep_awake_menu_event(app_, "keep_awake_always"));
  EXPECT_EQ(folder_.read(), R"({"mode":"always","prevent_lock":false})");
  EXPECT_TRUE(status().active);
  // The mode itself holds one assertion. Preventing the lock adds a second one further down, which
  // makes 2.
  EXPECT_EQ(registry_->live_count(), 1u);
  EXPECT_EQ(checked_modes(), std::vector<std::string>{"keep_awake_always"});
  EXPECT_EQ(text("keep_awake"), "Keep computer awake \u00b7 Always \u00b7 On");
  EXPECT_EQ(app_.tray.item("keep_awake")->state_image(), StatusImageKind::green);
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_TRUE(app_.dialogs().empty());

  ASSERT_TRUE(handle_keep_awake_menu_event(app_, "prevent_automatic_lock"));
  EXPECT_EQ(folder_.read(), R"({"mode":"always","prevent_lock":true})");
  EXPECT_TRUE(status().lock_prevention_active);
  EXPECT_TRUE(app_.tray.item("prevent_automatic_lock")->checked());
  EXPECT_EQ(registry_->live_count(), 2u);

  // The mode already set is saved, applied and announced again.
  ASSERT_TRUE(handle_keep_awake_menu_event(app_, "keep_awake_always"));
  // One event per handled click: always, the lock item, then always again gives 3.
  EXPECT_EQ(changed_events(), 3u);
  EXPECT_EQ(checked_modes(), std::vector<std::string>{"keep_awake_always"});

  ASSERT_TRUE(handle_keep_awake_menu_event(app_, "keep_awake_off"));
  // Turning the mode off releases both assertions, although the lock item was not clicked off.
  EXPECT_EQ(registry_->live_count(), 0u);
  EXPECT_EQ(text("keep_awake"), "Keep computer awake \u00b7 Off \u00b7 Off");
  EXPECT_TRUE(app_.dialogs().empty());

  // Ids are matched exactly. The submenu's own id and an id with different capitals are reported
  // as not handled.
  EXPECT_FALSE(handle_keep_awake_menu_event(app_, "keep_awake"));
  EXPECT_FALSE(handle_keep_awake_menu_event(app_, "keep_awake_Always"));
}

TEST(KeepAwakeMessages, ForFailedSavesAndUnconfirmedStatus) {
  // `before` spoils one step after start-up, then `click` is sent. mode_after separates two kinds
  // of failure: when the choice could not be saved the mode stays off, and when only the status or
  // the menu refresh failed the new mode remains.
  struct Case {
    const char* name;
    std::function<void(Harness&)> before;
    const char* click;
    const char* language;
    std::string title, text;
    KeepAwakeMode mode_after;
  };
  // The first case puts a folder with a file in it where keep-awake.json belongs, so the save
  // cannot replace it. The French case checks that the title is translated along with the text.
  const Case cases[] = {
      {"a failed save changes nothing",
       [](Harness& t) {
         std::filesystem::create_directory(t.folder_.file());
         std::ofstream(t.folder_.file() / "x") << "x";
       },
       "keep_awake_always", "en", "Keep computer awake",
       "Not saved. Your previous setting is unchanged. Please retry.", KeepAwakeMode::off},
      {"the status cannot be confirmed",
       [](Harness& t) { t.registry_->set_power_source(std::nullopt); }, "keep_awake_ac_power", "en",
       "Keep computer awake", "Wake status could not be confirmed. Please retry.",
       KeepAwakeMode::ac_power},
      {"after the exit began", [](Harness& t) { shutdown_keep_awake(*t.keep_awake_); },
       "keep_awake_always", "fr", "Maintenir l\u2019ordinateur \u00e9veill\u00e9",
       "Non enregistr\u00e9. Le r\u00e9glage pr\u00e9c\u00e9dent reste inchang\u00e9. "
       "R\u00e9essayez.",
       KeepAwakeMode::off},
      {"the submenu cannot be refreshed",
       [](Harness& t) { t.app_.tray.failing_change.insert("keep_awake_off"); }, "keep_awake_always",
       "en", "Keep computer awake", "Wake status could not be confirmed. Please retry.",
       KeepAwakeMode::always},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t;
    t.start();
    // Stored after the tray was built, so the message has to use the language in force at the
    // click, not the one from start-up.
    t.app_.app_state()->store_ui_language(language_of(c.language));
    c.before(t);
    // A click that fails is still a handled click. The failure reaches the user through the
    // dialog, not through the return value.
    ASSERT_TRUE(handle_keep_awake_menu_event(t.app_, c.click));
    EXPECT_EQ(t.app_.dialogs(),
              (std::vector<std::pair<std::string, std::string>>{{c.title, c.text}}));
    EXPECT_EQ(t.status().mode, c.mode_after);
    // The window is told once even when nothing was saved.
    EXPECT_EQ(t.changed_events(), 1u);
  }
}

TEST_F(KeepAwakeFlow, TheWindowsCommands) {
  // Before keep-awake exists both answer the failure.
  EXPECT_EQ(get_keep_awake_status_command(app_).error_text(), "quellora:keep_awake_failed");
  EXPECT_EQ(set_prevent_automatic_lock_command(app_, true).error_text(),
            "quellora:keep_awake_failed");
  // The short array form gives only the mode, so prevent_lock reads as false in the first answer.
  folder_.write(R"(["always"])");
  start();
  auto read = get_keep_awake_status_command(app_);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read,
            "{\"mode\":\"always\",\"prevent_lock\":false,\"lock_prevention_active\":false,"
            "\"lock_prevention_stopping\":false,\"supported\":true,\"active\":true,"
            "\"error\":false}");
  auto set = set_prevent_automatic_lock_command(app_, true);
  ASSERT_TRUE(set.ok()) << set.error_text();
  EXPECT_EQ(*set,
            "{\"mode\":\"always\",\"prevent_lock\":true,\"lock_prevention_active\":true,"
            "\"lock_prevention_stopping\":false,\"supported\":true,\"active\":true,"
            "\"error\":false}");
  EXPECT_EQ(folder_.read(), R"({"mode":"always","prevent_lock":true})");
  EXPECT_TRUE(app_.tray.item("prevent_automatic_lock")->checked());
  EXPECT_EQ(changed_events(), 0u);  // the page learns it from the answer

  // Only the refresh failed: the choice stays stored and applied, the error is answered.
  app_.tray.failing_change.insert("prevent_automatic_lock");
  EXPECT_EQ(set_prevent_automatic_lock_command(app_, false).error_text(),
            "quellora:keep_awake_failed");
  EXPECT_FALSE(status().prevent_lock);
  // Lock prevention was really released: of the two assertions held before, only the one for the
  // mode is left.
  EXPECT_EQ(registry_->live_count(), 1u);
  // Removes the refresh failure, so the next error can only come from the shutdown.
  app_.tray.failing_change.clear();

  shutdown_keep_awake(*keep_awake_);
  EXPECT_EQ(set_prevent_automatic_lock_command(app_, true).error_text(),
            "quellora:keep_awake_failed");
  // After the shutdown the command is refused without saving: the file still holds the false from
  // the call before, not the true just asked for.
  EXPECT_EQ(folder_.read(), R"({"mode":"always","prevent_lock":false})");
}

// The watcher with an injected wait: the power source flips after the third pass.
TEST_F(KeepAwakeFlow, TheWatcherAnnouncesOnePowerFlipWithinOnePass) {
  folder_.write(R"("ac_power")");
  registry_->set_power_source(std::string(kBatteryPower));
  std::function<void()> body;
  start(&body);
  ASSERT_TRUE(body);
  std::vector<std::size_t> events_at_pass;
  int pass = 0;
  // Only the sleep is replaced. The other hooks stay those of the app, so a change found by a pass
  // reaches the tray and the events in the usual way.
  KeepAwakeWatcherHooks hooks = keep_awake_watcher_hooks(app_);
  hooks.sleep = [&] {
    // The count is taken before the flip in the same call, so the fourth entry is still 0 and the
    // fifth is the first that can be 1.
    events_at_pass.push_back(changed_events());
    ++pass;
    if (pass == 4) registry_->set_power_source(std::string(kAcPower));  // during the 2 s wait
    // Raised during the eighth wait, this ends the loop, so the list has exactly eight entries.
    if (pass == 8) keep_awake_->watcher_stop->store(true);
  };
  watch_keep_awake(keep_awake_->locked, keep_awake_->watcher_stop, hooks);
  // Passes 1 to 3 saw no change; the pass right after the flip announced it once.
  EXPECT_EQ(events_at_pass, (std::vector<std::size_t>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_TRUE(status().active);
  EXPECT_EQ(text("keep_awake"), "Keep computer awake \u00b7 Plugged in \u00b7 On");
}

// The restore at start-up runs on the main thread before the window: every wait of its apply
// has the start-up limit, lifted afterwards, so the watcher's passes keep their own limits. A
// bus that did not answer in time is taken up by the watcher's next pass.
TEST_F(KeepAwakeFlow, TheRestoreWaitsOnlyAsLongAsStartUpAllowsAndTheWatcherTakesUpTheRest) {
  folder_.write(R"({"mode":"always","prevent_lock":true})");
  // Set before start(), so both assertions that the restore asks for fail and are left to the
  // watcher.
  registry_->fail_create = true;
  std::function<void()> body;
  start(&body);
  ASSERT_TRUE(body);
  using Limits = std::vector<std::optional<std::chrono::milliseconds>>;
  // One entry for each attempt, system sleep and display sleep. Failed attempts are recorded too.
  EXPECT_EQ(registry_->creation_limits(),
            (Limits{kKeepAwakeStartWaitLimit, kKeepAwakeStartWaitLimit}));
  EXPECT_EQ(registry_->wait_limit(), std::nullopt);
  EXPECT_TRUE(status().error);
  EXPECT_EQ(text("keep_awake"), "Keep computer awake \u00b7 Always \u00b7 Needs attention");

  registry_->fail_create = false;
  KeepAwakeWatcherHooks hooks = keep_awake_watcher_hooks(app_);
  // Stores the flag anew at each wait, so the loop ends at the first wait that finds creations()
  // above 0.
  hooks.sleep = [&] { keep_awake_->watcher_stop->store(registry_->creations() > 0); };
  watch_keep_awake(keep_awake_->locked, keep_awake_->watcher_stop, hooks);
  // The two new entries carry no limit, which shows that the watcher's retries ran after the
  // start-up limit was lifted.
  EXPECT_EQ(
      registry_->creation_limits(),
      (Limits{kKeepAwakeStartWaitLimit, kKeepAwakeStartWaitLimit, std::nullopt, std::nullopt}));
  EXPECT_TRUE(status().active);
  EXPECT_TRUE(status().lock_prevention_active);
  EXPECT_FALSE(status().error);
  // Both assertions came back in one pass and were announced as a single change.
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(KeepAwakeFlow, TheWatcherIsSilentWithoutAChangeAndStopsAtTheFlag) {
  folder_.write(R"("always")");
  start();
  // The starting value is read after start(), because building the tray may itself set texts.
  const int text_changes = app_.tray.item("keep_awake_always")->text_changes();
  int passes = 0;
  KeepAwakeWatcherHooks hooks = keep_awake_watcher_hooks(app_);
  hooks.sleep = [&] {
    if (++passes == 5) keep_awake_->watcher_stop->store(true);
  };
  watch_keep_awake(keep_awake_->locked, keep_awake_->watcher_stop, hooks);
  EXPECT_EQ(passes, 5);
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_EQ(app_.tray.item("keep_awake_always")->text_changes(), text_changes);
  // The one creation is from the restore. Later passes keep the assertion instead of making it
  // again.
  EXPECT_EQ(registry_->creations(), 1);
  // Already stopped: ends without a pass.
  watch_keep_awake(keep_awake_->locked, keep_awake_->watcher_stop, hooks);
  EXPECT_EQ(passes, 5);
}

// Off with nothing held, the watcher waits for a change instead of passing every 2 seconds:
// its first pass comes after the mode is turned on, and the exit's stop ends a wait at rest.
TEST_F(KeepAwakeFlow, TheWatcherRestsWhileOffUntilTheModeChangesOrTheExit) {
  for (const bool turn_on : {true, false}) {
    SCOPED_TRACE(turn_on ? "turned on, then exit" : "exit while at rest");
    Harness h;
    // No file was written, so the mode is off and nothing is held when the watcher starts.
    h.start();
    // Guards modes_at_pass, which the watcher's thread fills while the test's thread waits on it.
    std::mutex m;
    std::condition_variable passed;
    std::vector<KeepAwakeMode> modes_at_pass;
    KeepAwakeWatcherHooks hooks = keep_awake_watcher_hooks(h.app_);
    hooks.sleep = [&] {
      // Read before m is taken, so the status call never runs with m held.
      const KeepAwakeMode mode = h.status().mode;
      std::lock_guard<std::mutex> lock(m);
      modes_at_pass.push_back(mode);
      passed.notify_all();
    };
    std::thread watcher(
        [&] { watch_keep_awake(h.keep_awake_->locked, h.keep_awake_->watcher_stop, hooks); });
    if (turn_on) {
      ASSERT_TRUE(handle_keep_awake_menu_event(h.app_, "keep_awake_always"));
      std::unique_lock<std::mutex> lock(m);
      // Waits for the first pass before the shutdown. Otherwise the watcher could stop first and
      // front() below would read an empty list.
      passed.wait(lock, [&] { return !modes_at_pass.empty(); });
    }
    // Has to wake a watcher at rest, or the join that follows would hang.
    shutdown_keep_awake(*h.keep_awake_);
    watcher.join();
    if (turn_on) {
      EXPECT_EQ(modes_at_pass.front(), KeepAwakeMode::always);
    } else {
      // The sleep hook was not called even once, so the watcher did not go round its loop while
      // off.
      EXPECT_TRUE(modes_at_pass.empty());
    }
  }
}

TEST_F(KeepAwakeFlow, TheExitEventReleasesSystemThenDisplayOnce) {
  folder_.write(R"({"mode":"always","prevent_lock":true})");
  start();
  // Both ids are noted while the assertions are held, to compare with the release order after the
  // exit.
  const auto system = keep_awake_->locked->record.system_sleep.id;
  const auto display = keep_awake_->locked->record.display_sleep.id;
  // Both exit hooks are replaced by ones that do nothing, the first answering success, so the exit
  // event runs without their usual work.
  ScopedExitHooks hooks({[](AppHandle&, AppState&) { return Status{}; },
                         [](AppHandle&, std::string_view, std::optional<int>) {}});
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  on_run_event(app_, exit);
  // The second exit event must release nothing more: the list below has two entries, not four.
  on_run_event(app_, exit);
  EXPECT_EQ(registry_->releases(), (std::vector<PowerAssertionId>{system, display}));
  EXPECT_TRUE(keep_awake_->watcher_stop->load());
}

TEST(KeepAwakeTexts, TheTenLanguagesCarryTheirTexts) {
  for (const auto& row : testing::kWakeTextsTable) {
    SCOPED_TRACE(std::string(row.code));
    const Copy& c = keep_awake_texts(language_of(row.code));
    // The order here must match the order of the texts in each table row, since they are compared
    // by position.
    const std::string* fields[] = {&c.keepAwakeTitle,         &c.powerEnabled,
                                   &c.powerDisabled,          &c.powerAttention,
                                   &c.keepAwakeWaiting,       &c.preventLockMenuTitle,
                                   &c.preventLockUnavailable, &c.preventLockStopping,
                                   &c.keepAwakeOff,           &c.keepAwakeAc,
                                   &c.keepAwakeAlways,        &c.keepAwakeError,
                                   &c.keepAwakeSaveError};
    // The bound has to grow together with the pointer list and the table when a text is added.
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(*fields[i], row.texts[i]) << "field " << i;
  }
}

TEST_F(KeepAwakeFlow, TheLockItemSaysWhenItCannotTakeEffectOrTurnOff) {
  folder_.write(R"({"mode":"ac_power","prevent_lock":true})");
  // With the power source unknown, ac_power cannot take effect, so the chosen lock prevention
  // shows as inactive.
  registry_->set_power_source(std::nullopt);
  start();
  EXPECT_EQ(text("prevent_automatic_lock"),
            "Prevent automatic lock while keeping awake (inactive)");
  registry_->set_power_source(std::string(kAcPower));
  handle_keep_awake_menu_event(app_, "keep_awake_always");
  EXPECT_EQ(text("prevent_automatic_lock"), "Prevent automatic lock while keeping awake");
  // From here on a release fails, so the next click can store the choice as off but cannot end the
  // lock prevention.
  registry_->release_answer = PowerReturn::failed;
  handle_keep_awake_menu_event(app_, "prevent_automatic_lock");
  EXPECT_EQ(text("prevent_automatic_lock"),
            "Prevent automatic lock while keeping awake (could not turn off)");
  EXPECT_TRUE(status().lock_prevention_stopping);
}

}  // namespace
}  // namespace quellora
