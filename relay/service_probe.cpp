/*
 * Makes one GET request and reduces its outcome to a ProbeResult. Only the status code counts: the
 * body of the answer is dropped. While probe_service blocks in the transfer, libcurl calls back
 * into the two small functions above it, one swallowing data and one watching the caller's cancel
 * flag.
 */
#include "service_probe.h"

#include <curl/curl.h>

namespace {

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// A non-zero return makes libcurl abort the transfer. The flag is read through the pointer at each
// call, so `cancel` must not be null and must outlive the probe.
int check_cancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

}  // namespace

std::string normalize_origin(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

ProbeResult probe_service(const std::string& origin, long timeout_ms,
                          const std::atomic<bool>* cancel) {
  ProbeResult result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.reason = "client unavailable";
    return result;
  }
  const std::string url = normalize_origin(origin) + "/api/instance";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Without a write callback libcurl would print the body to standard output.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancel);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
  // Progress reports are off by default; check_cancel would never run without this.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.http_status);
    result.ok = result.http_status >= 200 && result.http_status < 300;
    if (!result.ok) {
      result.reason = "HTTP " + std::to_string(result.http_status);
      if (result.http_status == 401) result.reason += " unauthorized";
    }
  } else {
    result.reason = curl_easy_strerror(code);
  }
  curl_easy_cleanup(curl);
  return result;
}
