#include "platform/updater/updater_plugin.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "core/environment.h"
#include "core/json_writer.h"
#include "platform/app_context.h"
#include "platform/app_handle.h"
#include "platform/updater/minisign.h"
#include "platform/updater/program_install.h"
#include "platform/updater/update_answer.h"
#include "platform/updater/update_fetch.h"

namespace quellora {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr std::string_view kManifestPath = "/updates/latest.json";
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxPackageBytes = std::size_t{256} << 20;
constexpr milliseconds kDefaultCheckTime{15000};
constexpr milliseconds kLongestCheckTime{120000};
constexpr milliseconds kShortestCheckTime{1000};
// A package download has no fixed length; this only ends one that hangs.
constexpr milliseconds kPackageTime{30 * 60 * 1000};
// A package download slower than this for that long has stalled.
constexpr std::size_t kPackageLowSpeedBytes = 1024;
constexpr std::chrono::seconds kPackageLowSpeedTime{30};
// Calls that wait for the running check; more are refused at once.
constexpr std::size_t kMaxCheckWaiters = 64;
// Progress is sent in pieces of at least this size, so a fast download does not flood the page.
constexpr std::size_t kProgressStep = std::size_t{256} * 1024;
// A page that never closes its checks keeps at most this many.
constexpr std::size_t kMaxPending = 16;

std::string answer_null() {
  return "null";
}

}  // namespace

Result<milliseconds> check_time_limit(const json& args) {
  auto limit = args.find("timeout");
  if (limit == args.end() || limit->is_null()) return kDefaultCheckTime;
  if (!limit->is_number() || !(limit->get<double>() > 0))
    return Error{"invalid args for command check: `timeout` must be a positive number"};
  // Clamped as a double: a value beyond the integer range (1e300, 2^64-1) must not wrap.
  const double ms = std::clamp(limit->get<double>(), double(kShortestCheckTime.count()),
                               double(kLongestCheckTime.count()));
  return milliseconds(static_cast<long long>(ms));
}

UpdaterSettings updater_settings(const UpdaterConfig& config, std::string current_version,
                                 std::filesystem::path program_dir, std::string own_target) {
  UpdaterSettings s;
  s.manifest_url = config.endpoints.empty() ? std::string() : config.endpoints.front();
  s.public_key = config.pubkey;
  s.current_version = std::move(current_version);
  s.program_dir = std::move(program_dir);
  s.own_target = std::move(own_target);
  if (is_test_mode()) {
    if (auto origin = test_seam("TAMBRIX_UPDATE_ORIGIN"))
      s.manifest_url = *origin + std::string(kManifestPath);
    if (auto key = test_seam("TAMBRIX_UPDATE_PUBKEY")) s.public_key = *key;
    s.allow_loopback_http = true;
    if (auto step = test_seam("TAMBRIX_TEST_KILL_INSTALL_AT")) s.kill_install_at = *step;
  }
  return s;
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

void Updater::handle(AppHandle& app, std::string_view operation, const json& args,
                     PageResponder respond) {
  if (operation == "check") {
    auto target = args.find("target");
    if (target == args.end() || !target->is_string()) {
      respond(Error{"invalid args for command check: missing field `target`"});
      return;
    }
    auto timeout = check_time_limit(args);
    if (!timeout) {
      respond(timeout.error());
      return;
    }
    // Packages are made per target; one for another machine must never be installed here.
    if (target->get_ref<const std::string&>() != settings_.own_target) {
      respond(update_failed(Error{"check for another target: " + target->get<std::string>()}));
      return;
    }
    // One check at a time: a call that comes while one runs gets its answer, so no number of
    // calls ties up more than one thread of the blocking pool.
    {
      std::lock_guard lock(mutex_);
      if (check_waiters_) {
        if (check_waiters_->size() >= kMaxCheckWaiters) {
          respond(update_failed(Error{"too many checks at once"}));
          return;
        }
        check_waiters_->push_back(std::move(respond));
        return;
      }
      check_waiters_.emplace();
    }
    app.spawn_blocking([this, target = target->get<std::string>(), timeout = *timeout,
                        respond = std::move(respond)]() mutable {
      // The calls waiting for this check are answered whatever happens, or every later check
      // would wait behind one that never ends.
      Result<std::string> answer = answer_of([&] { return check(std::move(target), timeout); });
      std::vector<PageResponder> waiting;
      {
        std::lock_guard lock(mutex_);
        waiting = std::move(*check_waiters_);
        check_waiters_.reset();
      }
      respond(answer);
      for (PageResponder& other : waiting) other(answer);
    });
    return;
  }
  if (operation == "download_and_install" || operation == "close") {
    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_unsigned()) {
      respond(
          Error{"invalid args for command " + std::string(operation) + ": missing field `rid`"});
      return;
    }
    const auto id = rid->get<std::uint64_t>();
    if (operation == "close") {
      std::lock_guard lock(mutex_);
      if (auto it = pending_.find(id); it != pending_.end()) {
        it->second.closed->store(true);  // ends its download, if one runs
        pending_.erase(it);
      }
      respond(answer_null());
      return;
    }
    app.spawn_blocking([this, &app, id, respond = std::move(respond)] {
      respond(answer_of([&] { return download_and_install(app, id); }));
    });
    return;
  }
  // "download" and "install" as separate steps are granted but not offered: the page only
  // ever downloads and installs in one go.
  respond(Error{"command " + std::string(operation) + " not found"});
}

Result<std::string> Updater::check(std::string target, milliseconds timeout) {
  FetchLimits limits;
  limits.total = timeout;
  limits.connect = std::min(timeout, milliseconds(10000));
  limits.max_bytes = kMaxManifestBytes;
  limits.allow_loopback_http = settings_.allow_loopback_http;
  auto manifest = fetch_update_file(settings_.manifest_url, limits);
  if (!manifest) return update_failed(manifest.error());
  auto offer = read_update_manifest(*manifest, target);
  if (!offer) return update_failed(offer.error());
  if (!offer->has_value()) return answer_null();
  UpdateOffer& found = **offer;
  auto order = compare_versions(found.version, settings_.current_version);
  if (!order) return update_failed(Error{"unusable version " + found.version});
  if (*order <= 0) return answer_null();
  json record = {{"version", found.version},
                 {"currentVersion", settings_.current_version},
                 {"date", found.date ? json(*found.date) : json(nullptr)},
                 {"body", found.notes.empty() ? json(nullptr) : json(found.notes)}};
  {
    std::lock_guard lock(mutex_);
    while (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
    const std::uint64_t rid = next_rid_++;
    pending_[rid] = Pending{std::move(found), std::move(target)};
    record["rid"] = rid;
  }
  return dump_json(record);
}

Result<std::string> Updater::download_and_install(PageEvents& app, std::uint64_t rid) {
  Pending update;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return update_failed(Error{"no such update"});
    update = it->second;
  }
  if (installing_.exchange(true)) return update_failed(Error{"another update is being installed"});
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{installing_};

  auto send = [&app, rid](const char* event, json data) {
    json payload = {{"rid", rid}, {"event", event}, {"data", std::move(data)}};
    (void)app.emit_event(kUpdaterProgressEvent, payload.dump());
  };
  std::size_t unsent = 0;
  FetchProgress progress;
  progress.started = [&](std::optional<std::uint64_t> length) {
    json data = json::object();
    if (length) data["contentLength"] = *length;
    send("Started", std::move(data));
  };
  progress.chunk = [&](std::size_t n) {
    unsent += n;
    if (unsent < kProgressStep) return;
    send("Progress", {{"chunkLength", unsent}});
    unsent = 0;
  };

  // The key is read before anything is fetched: without a usable key nothing is installed.
  auto key = parse_minisign_public_key(settings_.public_key);
  if (!key) return update_failed(key.error());
  FetchLimits limits;
  limits.total = kPackageTime;
  limits.low_speed_bytes = kPackageLowSpeedBytes;
  limits.low_speed_time = kPackageLowSpeedTime;
  limits.max_bytes = kMaxPackageBytes;
  limits.allow_loopback_http = settings_.allow_loopback_http;
  limits.cancelled = update.closed.get();
  auto package = fetch_update_file(update.offer.url, limits, progress);
  if (!package) return update_failed(package.error());
  if (unsent > 0) send("Progress", {{"chunkLength", unsent}});

  auto comment = verify_minisign(*key, update.offer.signature, *package);
  if (!comment) return update_failed(comment.error());
  if (!trusted_comment_names(*comment, update.offer.version, update.target))
    return update_failed(Error{"the signed package is for another release or target"});
  send("Finished", json::object());
  if (update.closed->load()) return update_failed(Error{"the update was closed"});

  InstallOptions options;
  if (!settings_.kill_install_at.empty()) {
    options.exchange = false;
    options.on_step = [at = settings_.kill_install_at](std::string_view step) {
      if (step == at) ::raise(SIGKILL);
    };
  }
  const Status installed = install_program_package(settings_.program_dir, *package,
                                                   update.offer.version, update.target, options);
  if (!installed) return update_failed(installed.error());
  {
    std::lock_guard lock(mutex_);
    pending_.erase(rid);
  }
  return answer_null();
}

}  // namespace quellora
