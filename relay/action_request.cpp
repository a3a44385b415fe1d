/*
 * Performs one blocking libcurl exchange per call and turns the outcome into an ActionAnswer. A
 * caller builds the address with service_url, escaping ids through path_component, passes it to
 * service_request, and gives the body to read_answer_json once ok is true. Limits on time, size
 * and nesting bound what an answer can cost, and no state is kept between calls.
 */
#include "action_request.h"

#include <curl/curl.h>

#include <cctype>

namespace {

constexpr long kActionTimeoutMs = 30000;
constexpr size_t kMaxAnswerBytes = 1 << 20;
constexpr int kMaxAnswerDepth = 64;

// libcurl may call this many times for one answer, each time with the next piece. Returning less
// than was offered makes curl_easy_perform fail, so an answer over 1 MiB leaves ok false and
// http_status 0.
size_t collect(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  if (body->size() + size * count > kMaxAnswerBytes) return 0;  // aborts the transfer
  body->append(data, size * count);
  return size * count;
}

}  // namespace

std::string service_url(const std::string& origin, const std::string& path) {
  std::string base = origin;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

std::string path_component(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because std::isalnum is undefined for negative values and c >> 4 has to stay within
  // 0 to 15. A space, byte 0x20, becomes %20.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

ActionAnswer service_request(const std::string& method, const std::string& url,
                             const std::string& bearer, const std::string& json_body) {
  ActionAnswer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return answer;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  const std::string authorization = "Authorization: Bearer " + bearer;
  if (!bearer.empty()) headers = curl_slist_append(headers, authorization.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kActionTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so json_body has to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json_body.size()));
  }
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.http_status);
    answer.ok = answer.http_status >= 200 && answer.http_status < 300;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

nlohmann::json read_answer_json(const std::string& body) {
  using json = nlohmann::json;
  bool too_deep = false;
  // A container the callback refuses is not built, nor anything inside it: the parse itself
  // keeps no recursion, so the depth is bounded before any value is copied.
  const json::parser_callback_t bound = [&too_deep](int depth, json::parse_event_t event, json&) {
    // The depth counts containers already open: the outermost arrives with 0, so 64 nested levels
    // pass and the 65th sets too_deep.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxAnswerDepth)
      too_deep = true;
    return !too_deep;
  };
  json value = json::parse(body, bound, /*allow_exceptions=*/false);
  return too_deep ? json(json::value_t::discarded) : value;
}
