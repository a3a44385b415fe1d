// Fetches the manifest and the package with libcurl: HTTPS only (plain HTTP to a loopback
// address only when `allow_loopback_http`), a few redirects that stay on those terms, a time
// limit and a size bound. Runs on the calling thread; never call it on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

struct FetchLimits {
  std::chrono::milliseconds total{15000};
  std::chrono::milliseconds connect{10000};
  std::size_t max_bytes = 1 << 20;
  bool allow_loopback_http = false;
  // A transfer slower than `low_speed_bytes` a second for `low_speed_time` ends; zero bytes
  // leaves only the total time.
  std::size_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{30};
  // When set and turned true, the transfer ends within about a second.
  const std::atomic<bool>* cancelled = nullptr;
};

struct FetchProgress {
  // Once, when the answer's headers arrived: its length, when the server gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // For every piece of the body received.
  std::function<void(std::size_t chunk_length)> chunk;
};

// Whether `url` may be fetched: https, or http to 127.0.0.1, [::1] or localhost when allowed.
bool update_url_allowed(std::string_view url, bool allow_loopback_http);

// The body of a 200 answer. Fails for another status, a refused URL, a body larger than
// `max_bytes`, a transfer slower than the time limits, a cancelled one, or any transport
// error.
Result<std::string> fetch_update_file(std::string_view url, const FetchLimits& limits,
                                      const FetchProgress& progress = {});

}  // namespace quellora
