/*
 * Fetches the service's list of authorized clients through a one-shot action, parses it strictly
 * and compares it with the client ids in the settings. Listed clients that the settings do not
 * name are revoked one by one, and the caller gets the entries that are known at the end. The
 * settings may change while this runs, because the list is fetched without the async lock; the
 * known ids are therefore read afresh at each decision instead of being kept from the start.
 */
#include "account/browser_authorizations.h"

#include <atomic>

#include "account/one_shot_answer.h"
#include "account/relay_one_shot.h"
#include "core/json_writer.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/vault/device_credentials.h"

namespace quellora {
namespace {

using nlohmann::json;

// Held as a plain count of milliseconds so that it can be atomic; read and written through the two
// functions below.
std::atomic<std::int64_t> g_cleanup_limit_ms{kCleanupRevocationTimeLimit.count()};

Error access_failed() {
  return error_code("browser_access_failed");
}

// `ok` is shared by the fields of one entry and is only ever set to false, so a good field read
// later cannot hide an earlier bad one. An empty text passes.
std::optional<std::string> required_text(const json& entry, const char* name, bool& ok) {
  const auto member = entry.find(name);
  if (member == entry.end() || !member->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return member->get<std::string>();
}

// Absent and null both give nullopt and leave `ok` alone; a value of another type, such as a
// number, spoils the entry.
std::optional<std::string> optional_text(const json& entry, const char* name, bool& ok) {
  const auto member = entry.find(name);
  if (member == entry.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return member->get<std::string>();
}

std::optional<BrowserAuthorization> read_entry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  bool ok = true;
  BrowserAuthorization read;
  read.client_version = optional_text(entry, "client_version", ok);
  // The empty fallback never reaches a caller: where it is used, `ok` is already false and the
  // entry is dropped below.
  read.id = required_text(entry, "id", ok).value_or("");
  read.name = required_text(entry, "name", ok).value_or("");
  read.key_id = required_text(entry, "key_id", ok).value_or("");
  read.created_at = required_text(entry, "created_at", ok).value_or("");
  read.last_seen_at = optional_text(entry, "last_seen_at", ok);
  if (!ok) return std::nullopt;
  return read;
}

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

std::optional<std::vector<BrowserAuthorization>> read_browser_authorization_list(
    std::string_view output) {
  // Entries sit at depth 3 in both forms: {"browsers": [ {...} ]} and [ [ {...} ] ].
  const std::optional<json> browsers = read_one_member_answer(
      output, "browsers",
      {{3, {"client_version", "id", "name", "key_id", "created_at", "last_seen_at"}}});
  if (!browsers || !browsers->is_array()) return std::nullopt;
  std::vector<BrowserAuthorization> entries;
  for (const json& entry : *browsers) {
    std::optional<BrowserAuthorization> read = read_entry(entry);
    // One malformed entry rejects the whole list, so the clean-up never acts on a list that was
    // only partly understood.
    if (!read) return std::nullopt;
    entries.push_back(std::move(*read));
  }
  return entries;
}

std::string browser_authorizations_json(const std::vector<BrowserAuthorization>& entries) {
  // The ordered variant keeps the members in the order of insertion; the plain json type would
  // sort them by name.
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const BrowserAuthorization& entry : entries) {
    nlohmann::ordered_json item;
    item["client_version"] = text_or_null(entry.client_version);
    item["id"] = entry.id;
    item["name"] = entry.name;
    item["key_id"] = entry.key_id;
    item["created_at"] = entry.created_at;
    item["last_seen_at"] = text_or_null(entry.last_seen_at);
    answer.push_back(std::move(item));
  }
  // Texts from the Relay that are not UTF-8 are written with U+FFFD rather than refused.
  return dump_json(answer);
}

// With a, b, c listed and only b known, `kept` is b and `to_revoke` is a, c. A known id that is
// not listed appears in neither part.
PartitionedAuthorizations partition_known_authorizations(
    const std::vector<BrowserAuthorization>& listed, const std::set<std::string>& known) {
  PartitionedAuthorizations parts;
  for (const BrowserAuthorization& entry : listed) {
    (known.count(entry.id) != 0 ? parts.kept : parts.to_revoke).push_back(entry);
  }
  return parts;
}

std::chrono::milliseconds cleanup_revocation_time_limit() {
  return std::chrono::milliseconds(g_cleanup_limit_ms.load());
}

void set_cleanup_revocation_time_limit_for_testing(std::chrono::milliseconds limit) {
  g_cleanup_limit_ms.store(limit.count());
}

Status revoke_browser_authorization_remote(const HostFolders& app, AppState& state,
                                           const std::string& browser_id,
                                           std::chrono::milliseconds limit) {
  // The settings are read at the call, so a revocation in a long clean-up uses the ones in force
  // at that moment.
  const RelayConfig config = state.config_snapshot();
  const Result<OneShotRun> run = run_device_action(app, config, "revoke-browser-authorization",
                                                   {{"RELAY_BROWSER_ID", browser_id}}, limit);
  // An error from preparing or starting the run is passed on as it is; a run that took place but
  // did not succeed becomes the general access error.
  if (!run) return run.error();
  if (run->end != OneShotEnd::succeeded) return access_failed();
  return {};
}

Result<std::vector<BrowserAuthorization>> list_browser_authorizations(
    const HostFolders& app, const std::shared_ptr<AppState>& state) {
  const RelayConfig config = state->config_snapshot();
  const Result<OneShotRun> run = run_device_action(app, config, "list-browser-authorizations");
  if (!run) return run.error();
  if (run->end != OneShotEnd::succeeded) return access_failed();
  std::optional<std::vector<BrowserAuthorization>> listed =
      read_browser_authorization_list(run->output);
  if (!listed) return access_failed();

  const auto known_now = [&] {
    // The ids are copied into one local vector first, so that both iterators below belong to the
    // same snapshot.
    const std::vector<std::string> ids = state->config_snapshot().browser_ids;
    return std::set<std::string>(ids.begin(), ids.end());
  };
  std::set<std::string> known = known_now();
  // With no known ids, each listed client would count as a stranger and be revoked. An empty set
  // therefore means that nothing is cleaned and the full list is shown.
  if (known.empty()) return std::move(*listed);
  PartitionedAuthorizations parts = partition_known_authorizations(*listed, known);
  if (parts.to_revoke.empty()) return std::move(parts.kept);

  // The lock is held for one revocation at a time, under the clean-up's short limit, so a
  // service that answers slowly delays another command by that limit at most. A pairing under
  // way holds it too: the known set is read again under the lock just before each revocation,
  // so a client paired meanwhile is never taken for a stranger.
  std::size_t revoked_count = 0;
  for (const BrowserAuthorization& stranger : parts.to_revoke) {
    // Only completed revocations count towards the limit, not strangers skipped below. With 7
    // strangers and a limit of 5, two stay at the service and are left out of this answer.
    if (revoked_count == kMaxRevocationsPerListing) break;  // the rest wait for a later listing
    AsyncLock::Permit permit = state->async_lock().acquire();
    known = known_now();
    // The settings may have lost their last client since the list was split; the clean-up then
    // stops for the same reason as above.
    if (known.empty()) break;
    if (known.count(stranger.id) != 0) continue;
    const Status revoked = revoke_browser_authorization_remote(app, *state, stranger.id,
                                                               cleanup_revocation_time_limit());
    if (!revoked) return revoked.error();
    ++revoked_count;
  }
  if (revoked_count > 0) {
    push_log_str(*state, LogLevel::info, "quellora:browser_authorizations_cleaned");
  }
  // Read once more, since a client paired during the clean-up belongs in the answer if the service
  // had already listed it.
  known = known_now();
  if (known.empty()) return std::move(*listed);
  return std::move(partition_known_authorizations(*listed, known).kept);
}

}  // namespace quellora
