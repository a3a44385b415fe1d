// The keep-awake state machine against a registry in memory: which assertions are held for
// each mode, power source and choice, how outside changes and failures are met, and that no
// assertion is ever left behind.
#include <gtest/gtest.h>

#include <functional>

#include "shell/keep_awake/keep_awake.h"
#include "support/fake_power_registry.h"

namespace quellora {
namespace {

using testing::FakePowerRegistry;
using Step = std::function<void(FakePowerRegistry&, KeepAwakeRecord&)>;

// Short names keep the rows of the table narrow. In the rows, held means the slot has an assertion
// whose properties have not confirmed it, and verified means a check has; only a verified system
// slot goes with active being true.
constexpr AssertionState kNone = AssertionState::none;
constexpr AssertionState kHeld = AssertionState::held;
constexpr AssertionState kVerified = AssertionState::verified;

// Filled by position, so the order of the fields matters. For example {false, false, true, false,
// kVerified, kNone, 1} reads as no lock prevention, none stopping, active, no error, a confirmed
// system assertion, an empty display slot and one live assertion.
struct Expect {
  bool lock_prevention_active, lock_prevention_stopping, active, error;
  AssertionState system, display;
  // Counted in the registry, not in the record, so an assertion that the record has forgotten
  // still shows up.
  std::size_t live;
};

// One scenario: the record starts with this mode and choice, setup prepares the registry, one
// apply runs, then the steps follow in order. The expectations are checked once, after the last
// pass.
struct Row {
  const char* name;
  KeepAwakeMode mode;
  std::optional<std::string> power;
  bool prevent_lock;
  // For faults that the very first creation has to meet. A change that needs an assertion's id
  // belongs in steps, because the ids exist only after the first apply.
  std::function<void(FakePowerRegistry&)> setup;  // before the first apply
  // An empty list means a single apply. A step that does nothing still brings three more passes,
  // four in all, which shows whether a lasting fault leaks one assertion per pass.
  std::vector<Step> steps;                        // each followed by more applies
  Expect expect;
};

const std::optional<std::string> kPowerAc = std::string(kAcPower);
const std::optional<std::string> kPowerBattery = std::string(kBatteryPower);
const std::optional<std::string> kPowerUnknown = std::nullopt;

// Wraps a change that concerns the registry alone as a step, so that such rows need not name the
// unused record.
Step inject(std::function<void(FakePowerRegistry&)> f) {
  // The function is captured by copy because the parameter is gone by the time the step runs.
  return [f](FakePowerRegistry& r, KeepAwakeRecord&) { f(r); };
}

// An empty function. Calling it would throw, so the loop tests it before use.
const std::function<void(FakePowerRegistry&)> kNoSetup;

TEST(KeepAwakeState, ModePowerChoiceAndFailuresGiveTheStatusAndTheSlots) {
  const Row rows[] = {
      {"off with prevent_lock holds nothing",
       KeepAwakeMode::off,
       kPowerAc,
       true,
       kNoSetup,
       {},
       {false, false, false, false, kNone, kNone, 0}},
      {"ac_power on battery holds nothing, no error",
       KeepAwakeMode::ac_power,
       kPowerBattery,
       true,
       kNoSetup,
       {},
       {false, false, false, false, kNone, kNone, 0}},
      {"ac_power with an unknown source holds nothing and reports an error",
       KeepAwakeMode::ac_power,
       kPowerUnknown,
       true,
       kNoSetup,
       {},
       {false, false, false, true, kNone, kNone, 0}},
      {"ac_power on mains holds the system assertion",
       KeepAwakeMode::ac_power,
       kPowerAc,
       false,
       kNoSetup,
       {},
       {false, false, true, false, kVerified, kNone, 1}},
      {"always with prevent_lock holds both, on battery too",
       KeepAwakeMode::always,
       kPowerBattery,
       true,
       kNoSetup,
       {},
       {true, false, true, false, kVerified, kVerified, 2}},
      {"creation fails",
       KeepAwakeMode::always,
       kPowerAc,
       true,
       [](auto& r) { r.fail_create = true; },
       {},
       {false, false, false, true, kNone, kNone, 0}},
      {"a fresh assertion that checks as missing is given back, not leaked",
       KeepAwakeMode::always,
       kPowerAc,
       true,
       [](auto& r) { r.hide_assertions = true; },
       {inject([](auto&) {})},
       {false, false, false, true, kNone, kNone, 0}},
      {"unreadable properties keep the slots held with an error",
       KeepAwakeMode::always,
       kPowerAc,
       true,
       [](auto& r) { r.unreadable = true; },
       {},
       {false, false, false, true, kHeld, kHeld, 2}},
      {"a level set successfully without properties still counts as unconfirmed",
       KeepAwakeMode::always,
       kPowerAc,
       false,
       [](auto& r) {
         // Set before the first apply, so the properties cannot be read at any point in this row.
         r.unreadable = true;
         // The level call answers success, yet the expected state is held with an error: only
         // readable properties make a slot verified.
         r.set_level_answer = PowerReturn::success;
       },
       {inject([](auto&) {})},
       {false, false, false, true, kHeld, kNone, 1}},
      {"a level changed from outside is replaced by a new assertion",
       KeepAwakeMode::always,
       kPowerAc,
       true,
       kNoSetup,
       {[](FakePowerRegistry& r, KeepAwakeRecord& rec) {
         // The id is read when the step runs, after the first apply has filled the slot. The live
         // count of 2 shows that the old assertion is released, not left beside its replacement.
         r.set_outside_level(rec.system_sleep.id, 0);
       }},
       {true, false, true, false, kVerified, kVerified, 2}},
      {"a lowered assertion that cannot be released stays held with an error",
       KeepAwakeMode::always,
       kPowerAc,
       false,
       kNoSetup,
       {[](FakePowerRegistry& r, KeepAwakeRecord& rec) {
         // Both faults are needed: the wrong level asks for a replacement, and the failing release
         // blocks it. The live count must stay at 1, so no second system assertion may be created
         // while the old one cannot be given back.
         r.set_outside_level(rec.system_sleep.id, 3);
         r.release_answer = PowerReturn::failed;
       }},
       {false, false, false, true, kHeld, kNone, 1}},
      {"an assertion removed from outside is created again",
       KeepAwakeMode::always,
       kPowerAc,
       true,
       kNoSetup,
       {[](FakePowerRegistry& r, KeepAwakeRecord& rec) { r.remove_outside(rec.display_sleep.id); }},
       {true, false, true, false, kVerified, kVerified, 2}},
      {"prevent_lock off while the display release fails: stopping",
       KeepAwakeMode::always,
       kPowerAc,
       true,
       kNoSetup,
       {[](FakePowerRegistry& r, KeepAwakeRecord& rec) {
         rec.prevent_lock = false;
         // The failure lasts through all three passes. The display assertion is therefore still in
         // force, and the status reports it as active and stopping at once, with an error, while
         // the system slot stays verified.
         r.release_answer = PowerReturn::failed;
       }},
       {true, true, true, true, kVerified, kVerified, 2}},
      {"stopping ends once a later release succeeds",
       KeepAwakeMode::always,
       kPowerAc,
       true,
       kNoSetup,
       {[](FakePowerRegistry& r, KeepAwakeRecord& rec) {
          // The first step ends in the stopping state of the row above. The second lifts the
          // fault, and the next apply has to retry the release without being asked again.
          rec.prevent_lock = false;
          r.release_answer = PowerReturn::failed;
        },
        inject([](auto& r) { r.release_answer.reset(); })},
       {false, false, true, false, kVerified, kNone, 1}},
      {"a release answered not-found counts as done",
       KeepAwakeMode::always,
       kPowerAc,
       true,
       kNoSetup,
       {[](FakePowerRegistry& r, KeepAwakeRecord& rec) {
         rec.mode = KeepAwakeMode::off;
         // The registry no longer knows the id, so there is nothing left to retry: the slots are
         // emptied and no error is reported.
         r.release_answer = PowerReturn::not_found;
       }},
       {false, false, false, false, kNone, kNone, 0}},
      {"unplugging in ac_power gives both assertions back",
       KeepAwakeMode::ac_power,
       kPowerAc,
       true,
       kNoSetup,
       {inject([](auto& r) { r.set_power_source(std::string(kBatteryPower)); })},
       {false, false, false, false, kNone, kNone, 0}},
      {"mode off after always gives both back",
       KeepAwakeMode::always,
       kPowerAc,
       true,
       kNoSetup,
       {[](FakePowerRegistry&, KeepAwakeRecord& rec) { rec.mode = KeepAwakeMode::off; }},
       {false, false, false, false, kNone, kNone, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh registry and record for each row, so faults and ids do not carry over.
    FakePowerRegistry registry;
    registry.set_power_source(row.power);
    KeepAwakeRecord record;
    record.mode = row.mode;
    record.prevent_lock = row.prevent_lock;
    if (row.setup) row.setup(registry);
    apply_keep_awake(record, registry);
    for (const Step& step : row.steps) {
      // The step changes only the record or the registry; the applies after it are what react to
      // the change.
      step(registry, record);
      // Several passes: a fault that is met again must not pile up assertions.
      for (int pass = 0; pass < 3; ++pass) apply_keep_awake(record, registry);
    }
    const KeepAwakeStatus s = keep_awake_status_bits(record);
    // Compared with the record, not the row, because a step may have changed the mode or the
    // choice since the start.
    EXPECT_EQ(s.mode, record.mode);
    EXPECT_EQ(s.prevent_lock, record.prevent_lock);
    EXPECT_EQ(s.lock_prevention_active, row.expect.lock_prevention_active);
    EXPECT_EQ(s.lock_prevention_stopping, row.expect.lock_prevention_stopping);
    EXPECT_TRUE(s.supported);
    EXPECT_EQ(s.active, row.expect.active);
    EXPECT_EQ(s.error, row.expect.error);
    EXPECT_EQ(record.system_sleep.state, row.expect.system);
    EXPECT_EQ(record.display_sleep.state, row.expect.display);
    EXPECT_EQ(registry.live_count(), row.expect.live);
    // Every held slot names a live assertion of its own kind.
    for (auto [slot, kind] : {std::pair{record.system_sleep, AssertionKind::system},
                              std::pair{record.display_sleep, AssertionKind::display}}) {
      // An empty slot has no assertion to look up.
      if (slot.state == kNone) continue;
      auto live = registry.live(slot.id);
      // Ends the whole test, not just this row, since the lines below read through the value.
      ASSERT_TRUE(live.has_value());
      EXPECT_EQ(live->type, assertion_texts(kind).type);
      EXPECT_EQ(live->name, assertion_texts(kind).name);
    }
  }
}

// Walks one assertion through every answer of the check. The order matters, as each step builds on
// the state that the one before left behind.
TEST(KeepAwakeState, ChecksReadTheProperties) {
  FakePowerRegistry registry;
  // The type and name are spelled out instead of taken from assertion_texts, so the system kind
  // has to be confirmed against these exact strings.
  const auto id = registry.create("PreventUserIdleSystemSleep", "Quellora: keep computer awake");
  ASSERT_TRUE(id);
  EXPECT_EQ(check_power_assertion(*id, AssertionKind::system, registry), AssertionCheck::confirmed);
  // Someone else's assertion under the id is not ours.
  EXPECT_EQ(check_power_assertion(*id, AssertionKind::display, registry), AssertionCheck::missing);
  registry.set_outside_level(*id, 0);
  EXPECT_EQ(check_power_assertion(*id, AssertionKind::system, registry),
            AssertionCheck::wrong_level);
  // The level is still 0 from the step above, so this also shows that unreadable properties give
  // unknown and not wrong_level.
  registry.unreadable = true;
  EXPECT_EQ(check_power_assertion(*id, AssertionKind::system, registry), AssertionCheck::unknown);
  // Readable again before the removal, so that the answer below comes from the missing assertion
  // alone.
  registry.unreadable = false;
  registry.remove_outside(*id);
  EXPECT_EQ(check_power_assertion(*id, AssertionKind::system, registry), AssertionCheck::missing);
}

// Only three fields are set. The expected text therefore also fixes the defaults of the rest:
// supported is true, the others false.
TEST(KeepAwakeState, StatusJsonIsCompactInItsFixedOrder) {
  KeepAwakeStatus s;
  s.mode = KeepAwakeMode::ac_power;
  s.prevent_lock = true;
  s.error = true;
  EXPECT_EQ(keep_awake_status_json(s),
            "{\"mode\":\"ac_power\",\"prevent_lock\":true,\"lock_prevention_active\":false,"
            "\"lock_prevention_stopping\":false,\"supported\":true,\"active\":false,"
            "\"error\":true}");
  // A failure takes the place of the status and keeps its code, which reaches the caller with the
  // "quellora:" prefix.
  auto answer =
      keep_awake_status_response(Result<KeepAwakeStatus>(error_code("keep_awake_failed")));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:keep_awake_failed");
}

// Both held, then the exit: the system assertion goes first; a second exit and the last
// reference going away release nothing twice.
TEST(KeepAwakeState, ExitReleasesSystemThenDisplayOnce) {
  auto registry = std::make_shared<FakePowerRegistry>();
  KeepAwakeRecord record;
  record.mode = KeepAwakeMode::always;
  record.prevent_lock = true;
  apply_keep_awake(record, *registry);
  // Both ids are noted before the record is handed over, to be compared with the order of the
  // releases later.
  const PowerAssertionId system = record.system_sleep.id;
  const PowerAssertionId display = record.display_sleep.id;
  ASSERT_EQ(registry->live_count(), 2u);
  {
    KeepAwake keep_awake;
    keep_awake.locked = std::make_shared<KeepAwakeLocked>(record, registry);
    shutdown_keep_awake(keep_awake);
    // Shutdown also has to raise the flag that tells the watcher to stop.
    EXPECT_TRUE(keep_awake.watcher_stop->load());
    EXPECT_EQ(registry->releases(), (std::vector<PowerAssertionId>{system, display}));
    shutdown_keep_awake(keep_awake);
  }
  // Checked outside the block, so the list covers the second shutdown as well as the destruction
  // of keep_awake. The test's own reference keeps the registry alive for this.
  EXPECT_EQ(registry->releases(), (std::vector<PowerAssertionId>{system, display}));
  EXPECT_EQ(registry->live_count(), 0u);
}

// No shutdown is called here: the destructor alone has to release both assertions, in the same
// order of system before display.
TEST(KeepAwakeState, TheLastReferenceReleasesWhatIsStillHeld) {
  auto registry = std::make_shared<FakePowerRegistry>();
  KeepAwakeRecord record;
  record.mode = KeepAwakeMode::always;
  record.prevent_lock = true;
  apply_keep_awake(record, *registry);
  { KeepAwakeLocked locked(record, registry); }
  EXPECT_EQ(registry->releases(),
            (std::vector<PowerAssertionId>{record.system_sleep.id, record.display_sleep.id}));
}

}  // namespace
}  // namespace quellora
