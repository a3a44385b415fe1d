// One JSON request to the service for the one-shot actions: no redirects, a time limit and a
// bound on the answer's size.
#pragma once

#include <string>

struct ServiceAnswer {
  bool ok = false;       // a 2xx answer arrived within the limits
  long http_status = 0;  // 0 when no answer arrived
  std::string body;
};

// POSTs `body` (JSON) to origin + path with "Authorization: Bearer <token>" when a token is
// given.
ServiceAnswer post_json(const std::string& origin, const std::string& path, const std::string& body,
                        const std::string& token, long timeout_ms, std::size_t max_answer);
