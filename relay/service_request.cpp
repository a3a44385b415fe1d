/*
 * Sends one POST and gathers the reply in memory. post_json sets up the handle and runs the
 * transfer to its end; meanwhile collect receives the reply piece by piece and appends it to the
 * answer through a Sink on post_json's stack. The status is read only after a completed transfer.
 */
#include "service_request.h"

#include <curl/curl.h>

#include "service_probe.h"

namespace {

struct Sink {
  std::string* body;
  std::size_t max;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // With a max of 10 and 8 bytes held, a piece of 2 still fits and one of 3 is refused; libcurl
  // takes the short count as a write error.
  if (sink->body->size() + n > sink->max) return 0;  // ends the transfer
  sink->body->append(data, n);
  return n;
}

}  // namespace

ServiceAnswer post_json(const std::string& origin, const std::string& path, const std::string& body,
                        const std::string& token, long timeout_ms, std::size_t max_answer) {
  ServiceAnswer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return answer;
  const std::string url = normalize_origin(origin) + path;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // The token travels only in a header, never in the address.
  const std::string authorization = "Authorization: Bearer " + token;
  if (!token.empty()) headers = curl_slist_append(headers, authorization.c_str());
  Sink sink{&answer.body, max_answer};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps the pointer and makes no copy, so `body` must stay unchanged until the transfer
  // ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // After a time-out or an oversized reply http_status stays 0, though `body` may hold the part
  // already received.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.http_status);
    answer.ok = answer.http_status >= 200 && answer.http_status < 300;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}
