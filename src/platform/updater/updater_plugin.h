// The updater plug-in's page calls: "check" (with the update target and a time limit in
// milliseconds) answers an update record or null; "download_and_install" fetches the
// package of a checked update, sends progress events, verifies its signature and installs
// it; "close" forgets a checked update. Network and disk work run on the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/page_bridge.h"
#include "platform/updater/update_manifest.h"

namespace quellora {

class PageEvents;
struct UpdaterConfig;

// The event that carries download progress to the page: {"rid", "event", "data"}, where
// "event" is "Started" (data: {"contentLength"} when known), "Progress" (data:
// {"chunkLength"}) or "Finished" (sent once the signature verified).
inline constexpr const char* kUpdaterProgressEvent = "updater-progress";

struct UpdaterSettings {
  std::string manifest_url;
  std::string public_key;  // a minisign public key as the configuration holds it
  bool allow_loopback_http = false;
  std::filesystem::path program_dir;  // the installed program folder the host runs from
  std::string current_version;
  std::string own_target;
  // Test mode only: installs as where the file system cannot exchange two names, and the host
  // kills itself when the install reaches this step (see InstallOptions::on_step).
  std::string kill_install_at;
};

// The configuration's endpoint and key. Only in test mode (TAMBRIX_TEST_MODE "1") do
// TAMBRIX_UPDATE_ORIGIN (an origin; the manifest path is added) and TAMBRIX_UPDATE_PUBKEY
// replace them, plain HTTP to a loopback address is allowed, and TAMBRIX_TEST_KILL_INSTALL_AT
// names the install step at which the host kills itself.
UpdaterSettings updater_settings(const UpdaterConfig& config, std::string current_version,
                                 std::filesystem::path program_dir, std::string own_target);

// The time limit of a check from its `timeout` argument (milliseconds; missing or null: 15 s),
// kept between 1 and 120 s; fails for anything but a positive number.
Result<std::chrono::milliseconds> check_time_limit(const nlohmann::json& args);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // Answers through `respond` exactly once, possibly from another thread.
  void handle(AppHandle& app, std::string_view operation, const nlohmann::json& args,
              PageResponder respond);

 private:
  struct Pending {
    UpdateOffer offer;
    std::string target;
    // Set by `close`: a download of this update stops.
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  };

  Result<std::string> check(std::string target, std::chrono::milliseconds timeout);
  Result<std::string> download_and_install(PageEvents& app, std::uint64_t rid);

  UpdaterSettings settings_;
  std::mutex mutex_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_rid_ = 1;
  // While a check runs: the calls that came meanwhile, answered with its result.
  std::optional<std::vector<PageResponder>> check_waiters_;
  std::atomic<bool> installing_{false};
};

}  // namespace quellora
