// One HTTP exchange of a one-shot action with the service: JSON in, JSON out, a time limit, no
// redirects followed, and the device token only in the Authorization header.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct ActionAnswer {
  bool ok = false;       // transport worked and the status was 2xx
  long http_status = 0;  // 0 when no answer arrived
  std::string body;
};

// `method` is "GET" or "POST"; `json_body` is sent for POST. `bearer` empty sends no
// Authorization header.
ActionAnswer service_request(const std::string& method, const std::string& url,
                             const std::string& bearer, const std::string& json_body);

// The origin without a trailing "/", followed by `path`.
std::string service_url(const std::string& origin, const std::string& path);

// Percent-encodes everything but unreserved characters, for ids inside a path.
std::string path_component(const std::string& text);

// The JSON value of an answer's body, or a discarded value when it is not JSON or nests arrays
// and objects deeper than any answer of the service does: copying and printing a value recurse
// through it, and a deep enough answer would overflow the stack.
nlohmann::json read_answer_json(const std::string& body);
