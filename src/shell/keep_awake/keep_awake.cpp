/*
 * Decides whether the computer is to be kept awake, steers two power assertions towards that
 * decision, and turns the record into the status shown to the user. A pass goes from the mode and
 * the power source to a wanted flag for each slot; the slot is then checked against the registry
 * and its assertion created, kept or replaced, or given up. A slot keeps its id while a release
 * fails or a check settles nothing, so the next pass can try again. Functions taking a bare record
 * expect the caller to hold its mutex; reading the status and shutting down lock it themselves.
 */
#include "shell/keep_awake/keep_awake.h"

#include <variant>

#include "core/state/managed_states.h"
#include "core/state_registry.h"

namespace quellora {
namespace {

// Unknown arises only in ac_power mode when the power source cannot be read: nothing is kept awake
// then, but attention is raised.
enum class Activity { active, inactive, unknown };

Activity decide_activity(KeepAwakeMode mode, PowerAssertionRegistry& registry) {
  switch (mode) {
    case KeepAwakeMode::off:
      return Activity::inactive;
    case KeepAwakeMode::always:
      return Activity::active;
    case KeepAwakeMode::ac_power:
      break;
  }
  const std::optional<std::string> source = registry.providing_power_source();
  if (!source) return Activity::unknown;
  return *source == kAcPower ? Activity::active : Activity::inactive;
}

const std::string* as_text(const std::optional<PowerProperty>& value) {
  return value ? std::get_if<std::string>(&*value) : nullptr;
}

// Creates an assertion in an empty slot and checks it at once.
bool create_in_slot(PowerAssertion& slot, AssertionKind kind, PowerAssertionRegistry& registry) {
  const AssertionTexts texts = assertion_texts(kind);
  const std::optional<PowerAssertionId> id = registry.create(texts.type, texts.name);
  // A failed creation leaves the slot empty, so the next pass simply tries to create again.
  if (!id) return true;
  // The id is stored before the check, so an assertion that cannot be confirmed yet is still on
  // record to be checked again or released.
  slot = {*id, AssertionState::held};
  switch (check_power_assertion(*id, kind, registry)) {
    case AssertionCheck::confirmed:
      slot.state = AssertionState::verified;
      return false;
    case AssertionCheck::wrong_level:
    case AssertionCheck::unknown:
      return true;
    case AssertionCheck::missing:
      // Forgetting an id the registry may still hold would leave it in force, and every
      // later pass would add one more; give it back first.
      if (release_power_assertion(*id, registry)) slot.state = AssertionState::none;
      return true;
  }
  return true;
}

// A failed release keeps id and state for a later attempt; an empty slot is skipped, so repeating
// the call after a success does nothing.
void release_slot(PowerAssertion& slot, PowerAssertionRegistry& registry) {
  if (slot.state != AssertionState::none && release_power_assertion(slot.id, registry))
    slot.state = AssertionState::none;
}

}  // namespace

// The same texts serve creation and checking: a slot becomes verified only if the registry hands
// back exactly this type and name.
AssertionTexts assertion_texts(AssertionKind kind) {
  if (kind == AssertionKind::system)
    return {"PreventUserIdleSystemSleep", "Quellora: keep computer awake"};
  return {"PreventUserIdleDisplaySleep", "Quellora: prevent automatic screen lock"};
}

// Takes no lock, since no other owner is left to use the record. After a shutdown that released
// both slots there is nothing left to do here.
KeepAwakeLocked::~KeepAwakeLocked() {
  if (!registry) return;
  release_slot(record.system_sleep, *registry);
  release_slot(record.display_sleep, *registry);
}

void apply_keep_awake(KeepAwakeRecord& record, PowerAssertionRegistry& registry) {
  // With ac_power and prevent_lock set, a source other than kAcPower gives inactive: both slots
  // are given up, and attention is raised only if a release fails. An unreadable source gives up
  // both slots too, but raises attention in any case.
  const Activity activity = decide_activity(record.mode, registry);
  const bool active = activity == Activity::active;
  record.lock_prevention_wanted = record.prevent_lock && active;
  // The display slot always goes first, whether assertions are taken or given up.
  const bool display_attention = update_power_assertion(
      record.display_sleep, record.lock_prevention_wanted, AssertionKind::display, registry);
  const bool system_attention =
      update_power_assertion(record.system_sleep, active, AssertionKind::system, registry);
  // Both updates have already run when their answers are combined, so trouble with the display
  // slot does not keep the system slot from being updated.
  record.attention = activity == Activity::unknown || display_attention || system_attention;
}

// The answer is true when the slot could not be brought to the wanted state. An assertion that was
// verified earlier is checked again on each pass, because it can vanish or change outside this
// code.
bool update_power_assertion(PowerAssertion& slot, bool wanted, AssertionKind kind,
                            PowerAssertionRegistry& registry) {
  if (!wanted) {
    if (slot.state == AssertionState::none) return false;
    if (!release_power_assertion(slot.id, registry)) return true;  // the next apply retries
    slot.state = AssertionState::none;
    return false;
  }
  if (slot.state != AssertionState::none) {
    switch (check_power_assertion(slot.id, kind, registry)) {
      case AssertionCheck::confirmed:
        slot.state = AssertionState::verified;
        return false;
      case AssertionCheck::wrong_level:
        // Held replaces verified before the release is tried, so if that fails the status no
        // longer counts the slot as active.
        slot.state = AssertionState::held;
        if (!release_power_assertion(slot.id, registry)) return true;
        slot.state = AssertionState::none;
        break;
      case AssertionCheck::missing:
        slot.state = AssertionState::none;
        break;
      case AssertionCheck::unknown:
        // The old assertion may still be in force, so its id is kept and no second one is created
        // beside it.
        slot.state = AssertionState::held;
        return true;
    }
  }
  return create_in_slot(slot, kind, registry);
}

AssertionCheck check_power_assertion(PowerAssertionId id, AssertionKind kind,
                                     PowerAssertionRegistry& registry) {
  const std::optional<PowerAssertionProperties> props = registry.copy_properties(id);
  if (!props) {
    // No properties: setting the level tells a vanished assertion from an unreadable one.
    switch (registry.set_level(id, kAssertionLevelOn)) {
      case PowerReturn::not_found:
      case PowerReturn::bad_argument:
      case PowerReturn::gone:
        return AssertionCheck::missing;
      // Success proves that the id exists, but without its properties neither type nor name can be
      // confirmed.
      case PowerReturn::success:
      case PowerReturn::failed:
        return AssertionCheck::unknown;
    }
    return AssertionCheck::unknown;
  }
  if (!props->name || !props->type || !props->level) return AssertionCheck::unknown;
  const std::string* name = as_text(props->name);
  const std::string* type = as_text(props->type);
  const std::int64_t* level = std::get_if<std::int64_t>(&*props->level);
  // A level that does not fit 32 bits counts as unreadable rather than wrong, so the assertion is
  // kept for another check instead of being replaced.
  if (name == nullptr || type == nullptr || level == nullptr || *level < INT32_MIN ||
      *level > INT32_MAX)
    return AssertionCheck::unknown;
  const AssertionTexts texts = assertion_texts(kind);
  // An id that carries other texts is not the assertion this slot asked for, whatever its level.
  if (*type != texts.type || *name != texts.name) return AssertionCheck::missing;
  return *level == kAssertionLevelOn ? AssertionCheck::confirmed : AssertionCheck::wrong_level;
}

bool release_power_assertion(PowerAssertionId id, PowerAssertionRegistry& registry) {
  // An answer of gone counts as released too; only failed makes callers keep the id.
  return registry.release(id) != PowerReturn::failed;
}

KeepAwakeStatus keep_awake_status_bits(const KeepAwakeRecord& record) {
  KeepAwakeStatus s;
  s.mode = record.mode;
  s.prevent_lock = record.prevent_lock;
  // Lock prevention needs both assertions verified; one that is merely held does not count.
  s.lock_prevention_active = record.system_sleep.state == AssertionState::verified &&
                             record.display_sleep.state == AssertionState::verified;
  // If the display release fails after prevent_lock is switched off, the slot is still filled
  // while the wanted flag is false, so this reads true until a later release succeeds.
  s.lock_prevention_stopping =
      record.display_sleep.state != AssertionState::none && !record.lock_prevention_wanted;
  s.supported = true;
  s.active = record.system_sleep.state == AssertionState::verified;
  s.error = record.save_error || record.attention;
  return s;
}

bool keep_awake_at_rest(const KeepAwakeRecord& record) {
  // prevent_lock is left out because it has no effect while the mode is off.
  return record.mode == KeepAwakeMode::off && record.system_sleep.state == AssertionState::none &&
         record.display_sleep.state == AssertionState::none;
}

KeepAwakeStatus read_keep_awake_status(KeepAwakeLocked& locked) {
  // The mutex is not recursive: code that already holds it must call keep_awake_status_bits
  // directly.
  std::lock_guard<std::mutex> guard(locked.mutex);
  return keep_awake_status_bits(locked.record);
}

std::shared_ptr<KeepAwake> managed_keep_awake(ManagedStates& app) {
  StateRegistry* states = app.states();
  return states ? states->try_get<KeepAwake>() : nullptr;
}

void shutdown_keep_awake(KeepAwake& keep_awake) {
  // The flag is set before the mutex is taken, so a change still waiting for the mutex refuses
  // once it gets in, and one already under way finishes first and has its assertions released
  // below. Notifying under the mutex means a thread that tests the flag under it before waiting
  // cannot miss the wake-up.
  keep_awake.watcher_stop->store(true);
  if (!keep_awake.locked) return;
  std::lock_guard<std::mutex> guard(keep_awake.locked->mutex);
  keep_awake.locked->changed.notify_all();
  if (!keep_awake.locked->registry) return;
  release_slot(keep_awake.locked->record.system_sleep, *keep_awake.locked->registry);
  release_slot(keep_awake.locked->record.display_sleep, *keep_awake.locked->registry);
}

std::string_view keep_awake_mode_text(KeepAwakeMode mode) {
  switch (mode) {
    case KeepAwakeMode::off:
      return "off";
    case KeepAwakeMode::ac_power:
      return "ac_power";
    case KeepAwakeMode::always:
      return "always";
  }
  return "off";
}

std::optional<KeepAwakeMode> parse_keep_awake_mode(std::string_view text) {
  // Comparing with keep_awake_mode_text keeps reading and writing in step. The match is exact, so
  // "Off" is refused.
  for (KeepAwakeMode mode : {KeepAwakeMode::off, KeepAwakeMode::ac_power, KeepAwakeMode::always})
    if (text == keep_awake_mode_text(mode)) return mode;
  return std::nullopt;
}

std::string keep_awake_status_json(const KeepAwakeStatus& s) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\"mode\":\"";
  out += keep_awake_mode_text(s.mode);
  out += "\"";
  // Nothing needs escaping: the names are literals and the mode is one of three plain words.
  for (auto [name, value] : {std::pair{"prevent_lock", s.prevent_lock},
                             std::pair{"lock_prevention_active", s.lock_prevention_active},
                             std::pair{"lock_prevention_stopping", s.lock_prevention_stopping},
                             std::pair{"supported", s.supported}, std::pair{"active", s.active},
                             std::pair{"error", s.error}}) {
    out += ",\"";
    out += name;
    out += "\":";
    out += flag(value);
  }
  out += "}";
  return out;
}

Result<std::string> keep_awake_status_response(const Result<KeepAwakeStatus>& status) {
  if (!status.ok()) return status.error();
  return keep_awake_status_json(status.value());
}

}  // namespace quellora
