// One look at the service: GET <origin>/api/instance with a time limit and no redirects.
#pragma once

#include <atomic>
#include <string>

struct ProbeResult {
  bool ok = false;
  long http_status = 0;  // 0 when no answer arrived
  std::string reason;    // why it failed, for the reconnecting line
};

// Gives up early once `*cancel` turns true, so the terminate signal is never kept waiting.
ProbeResult probe_service(const std::string& origin, long timeout_ms,
                          const std::atomic<bool>* cancel);

// The origin without a trailing "/".
std::string normalize_origin(std::string origin);
