// Keep-awake: the record of the user's choice and the two power assertions that carry it out,
// the decision when keep-awake is active, and the status that the menu and the window show.
// Every assertion is created, confirmed, re-created and released here; nothing else touches
// the registry.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/power_assertions.h"
#include "shell/keep_awake/keep_awake_status.h"

namespace quellora {

class ManagedStates;

enum class AssertionState : std::uint8_t { held = 0, verified = 1, none = 2 };

// One slot for one kind of assertion; `id` means something only while `state` is not none.
struct PowerAssertion {
  PowerAssertionId id = 0;
  AssertionState state = AssertionState::none;
  bool operator==(const PowerAssertion&) const = default;
};

enum class AssertionKind { system, display };
enum class AssertionCheck { confirmed = 0, wrong_level = 1, missing = 2, unknown = 3 };

struct AssertionTexts {
  std::string_view type;
  std::string_view name;
};
AssertionTexts assertion_texts(AssertionKind kind);

// Guarded by the keep-awake lock.
struct KeepAwakeRecord {
  PowerAssertion system_sleep;
  PowerAssertion display_sleep;
  bool prevent_lock = false;
  KeepAwakeMode mode = KeepAwakeMode::off;
  bool lock_prevention_wanted = false;
  bool save_error = false;  // set by start-up, cleared by a successful save
  bool attention = false;   // the last apply met something it could not settle
};

// The record behind its lock, with the registry it acts through. When the last reference
// goes, what is still held is released, system slot first.
struct KeepAwakeLocked {
  KeepAwakeLocked(KeepAwakeRecord r, std::shared_ptr<PowerAssertionRegistry> reg)
      : record(r), registry(std::move(reg)) {}
  ~KeepAwakeLocked();
  KeepAwakeLocked(const KeepAwakeLocked&) = delete;
  KeepAwakeLocked& operator=(const KeepAwakeLocked&) = delete;

  std::mutex mutex;
  KeepAwakeRecord record;
  std::shared_ptr<PowerAssertionRegistry> registry;
  // Notified, under `mutex`, when the record changes from outside the watcher or the watcher
  // is told to stop.
  std::condition_variable changed;
};

// The managed keep-awake object.
struct KeepAwake {
  std::optional<std::filesystem::path> preferences_path;
  std::shared_ptr<KeepAwakeLocked> locked;
  std::shared_ptr<std::atomic<bool>> watcher_stop = std::make_shared<std::atomic<bool>>(false);
};

// Takes or gives up both assertions to match the mode, the power source and prevent_lock.
// The caller holds the lock (or the record is not shared yet).
void apply_keep_awake(KeepAwakeRecord& record, PowerAssertionRegistry& registry);
// One slot towards `wanted`; answers whether attention is needed.
bool update_power_assertion(PowerAssertion& slot, bool wanted, AssertionKind kind,
                            PowerAssertionRegistry& registry);
AssertionCheck check_power_assertion(PowerAssertionId id, AssertionKind kind,
                                     PowerAssertionRegistry& registry);
// Not-found and bad-argument answers count as released: the assertion is gone either way.
bool release_power_assertion(PowerAssertionId id, PowerAssertionRegistry& registry);

KeepAwakeStatus keep_awake_status_bits(const KeepAwakeRecord& record);
// Off with nothing held: applying again can change nothing until the user changes the mode.
bool keep_awake_at_rest(const KeepAwakeRecord& record);
KeepAwakeStatus read_keep_awake_status(KeepAwakeLocked& locked);
// The managed object, or null before the keep-awake stage ran.
std::shared_ptr<KeepAwake> managed_keep_awake(ManagedStates& app);

// Sets the stop flag, then releases what is held: system slot first, then display.
void shutdown_keep_awake(KeepAwake& keep_awake);

std::string_view keep_awake_mode_text(KeepAwakeMode mode);
std::optional<KeepAwakeMode> parse_keep_awake_mode(std::string_view text);
// The compact JSON object of the status, members in their fixed order.
std::string keep_awake_status_json(const KeepAwakeStatus& status);
// A command's answer: the status's JSON, or the error text unchanged.
Result<std::string> keep_awake_status_response(const Result<KeepAwakeStatus>& status);

}  // namespace quellora
