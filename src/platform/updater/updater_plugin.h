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
#include <string>
#include <string_view>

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
};

// The configuration's endpoint and key. Only in test mode (TAMBRIX_TEST_MODE "1") do
// TAMBRIX_UPDATE_ORIGIN (an origin; the manifest path is added) and TAMBRIX_UPDATE_PUBKEY
// replace them, and plain HTTP to a loopback address is allowed.
UpdaterSettings updater_settings(const UpdaterConfig& config, std::string current_version,
                                 std::filesystem::path program_dir, std::string own_target);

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
  };

  void check(std::string target, std::chrono::milliseconds timeout, PageResponder respond);
  void download_and_install(PageEvents& app, std::uint64_t rid, PageResponder respond);

  UpdaterSettings settings_;
  std::mutex mutex_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_rid_ = 1;
  std::atomic<bool> installing_{false};
};

}  // namespace quellora
