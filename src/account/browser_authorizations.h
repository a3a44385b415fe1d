// The clients that the service has authorized for this computer: reading the Relay's list,
// keeping the clients the settings know, and revoking the others at the service.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account/relay_one_shot.h"
#include "core/result.h"

namespace quellora {

class AppState;
class HostFolders;

// One authorized client, every value as the Relay printed it.
struct BrowserAuthorization {
  std::optional<std::string> client_version;
  std::string id;
  std::string name;
  std::string key_id;
  std::string created_at;
  std::optional<std::string> last_seen_at;

  bool operator==(const BrowserAuthorization&) const = default;
};

// A `list-browser-authorizations` answer: {"browsers": [...]} or [[...]]. Each entry needs its
// four texts; `client_version` and `last_seen_at` may be texts, null or absent.
std::optional<std::vector<BrowserAuthorization>> read_browser_authorization_list(
    std::string_view output);

// The window's answer: one object per entry with client_version, id, name, key_id, created_at
// and last_seen_at, in this order, absent values as null.
std::string browser_authorizations_json(const std::vector<BrowserAuthorization>& entries);

struct PartitionedAuthorizations {
  std::vector<BrowserAuthorization> kept;       // ids in `known`
  std::vector<BrowserAuthorization> to_revoke;  // the others
};
// Both in the order of `listed`; ids are compared byte for byte.
PartitionedAuthorizations partition_known_authorizations(
    const std::vector<BrowserAuthorization>& listed, const std::set<std::string>& known);

// Revokes one client at the service, with the device token of the settings in force, within
// `limit`.
Status revoke_browser_authorization_remote(const HostFolders& app, AppState& state,
                                           const std::string& browser_id,
                                           std::chrono::milliseconds limit = one_shot_time_limit());

// A listing's clean-up revokes under the async lock, so each of its revocations ends within
// this or is killed: every command waits behind the service that long at most. A clean-up is
// best effort, and a later listing tries again.
inline constexpr std::chrono::milliseconds kCleanupRevocationTimeLimit{10000};
std::chrono::milliseconds cleanup_revocation_time_limit();
void set_cleanup_revocation_time_limit_for_testing(std::chrono::milliseconds limit);

// The most clients one listing revokes; a list of thousands of strangers is cleaned over
// several listings instead of holding one for hours.
inline constexpr std::size_t kMaxRevocationsPerListing = 5;

// The authorized clients that the settings know. Clients the service lists and the settings
// do not know are revoked there, at most kMaxRevocationsPerListing of them: the known set is
// read only after the list and again under the async lock before each revocation, so a client
// paired meanwhile is never taken for a stranger. The lock is taken per revocation, each within
// the clean-up's own time limit. Must be called without the async lock.
Result<std::vector<BrowserAuthorization>> list_browser_authorizations(
    const HostFolders& app, const std::shared_ptr<AppState>& state);

}  // namespace quellora
