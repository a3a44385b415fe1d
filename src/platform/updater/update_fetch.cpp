/*
 * Downloads one update file into memory over HTTPS, or over plain HTTP from this machine when the
 * limits allow it. The URL is checked before the transfer, and again afterwards at the address
 * where redirects ended. In between, libcurl blocks in curl_easy_perform and calls back with a
 * shared Transfer, which collects the body, enforces the size limit, reports progress and carries
 * the cancel flag.
 */
#include "platform/updater/update_fetch.h"

#include <curl/curl.h>

#include <memory>

namespace quellora {
namespace {

constexpr long kMaxRedirects = 5;

Error fetch_failed(std::string_view why) {
  return Error{"update download failed: " + std::string(why)};
}

bool curl_ready() {
  // The static runs the global setup once, even with several threads arriving together; a failed
  // setup is remembered and not retried.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Lives on the stack of fetch_update_file for one transfer; its pointers are borrowed and must
// outlast curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
  bool started = false;
  const FetchProgress* progress = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
};

// libcurl calls this at least once a second, also while no data comes.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancelled != nullptr && t->cancelled->load() ? 1 : 0;  // non-zero ends the transfer
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The announced length is known only once the headers are in, so it is read at the first piece
  // of body. libcurl gives -1 when the server sent none, and `known` then stays empty.
  if (!t->started) {
    t->started = true;
    curl_off_t length = -1;
    std::optional<std::uint64_t> known;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      known = static_cast<std::uint64_t>(length);
    if (known && *known > t->max_bytes) {
      t->too_large = true;
      return 0;
    }
    if (t->progress && t->progress->started) t->progress->started(known);
  }
  // Needed even after the check above, since a length may be missing. With a limit of 100 and 90
  // bytes held, a piece of 10 fits and one of 11 ends the transfer.
  if (t->body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  if (t->progress && t->progress->chunk) t->progress->chunk(n);
  return n;
}

}  // namespace

bool update_url_allowed(std::string_view url, bool allow_loopback_http) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return false;
  std::string text(url);
  // Without flags libcurl guesses no scheme, so "example.com/file" is refused.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which) -> std::string {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
  };
  // No credentials in an update URL.
  if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty()) return false;
  const std::string scheme = part(CURLUPART_SCHEME);
  if (scheme == "https") return !part(CURLUPART_HOST).empty();
  if (scheme == "http" && allow_loopback_http) {
    const std::string host = part(CURLUPART_HOST);
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
  }
  return false;
}

Result<std::string> fetch_update_file(std::string_view url, const FetchLimits& limits,
                                      const FetchProgress& progress) {
  if (!update_url_allowed(url, limits.allow_loopback_http)) return fetch_failed("URL refused");
  if (!curl_ready()) return fetch_failed("no HTTP client");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fetch_failed("no HTTP client");

  Transfer t;
  t.curl = curl.get();
  t.max_bytes = limits.max_bytes;
  t.progress = &progress;
  t.cancelled = limits.cancelled;
  std::string text(url);
  const char* protocols = limits.allow_loopback_http ? "https,http" : "https";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, text.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // A redirect may lead to HTTPS only, so a test run never follows one to a plain-HTTP host.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Covers the whole transfer, connecting and redirects included.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (limits.low_speed_bytes > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  }
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // libcurl leaves the progress callback uncalled by default; without this line a cancel would go
  // unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // Lets libcurl refuse an announced size early. It reads 0 as no limit, whereas on_body then
  // still refuses any non-empty body.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Quellora updater");

  CURLcode code = curl_easy_perform(c);
  // Comes before the result code, because stopping in on_body surfaces there only as a generic
  // write error.
  if (t.too_large) return fetch_failed("larger than allowed");
  if (code == CURLE_ABORTED_BY_CALLBACK) return fetch_failed("cancelled");
  if (code != CURLE_OK) return fetch_failed(curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // libcurl counts a 404 as a completed transfer, so its body has been collected too and is
  // dropped here.
  if (status != 200) return fetch_failed("HTTP status " + std::to_string(status));
  // A redirect may only have led to a URL fetched on the same terms.
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective ||
      !update_url_allowed(effective, limits.allow_loopback_http))
    return fetch_failed("redirected to a refused URL");
  // An empty file may never reach on_body, so the start is reported here with a length of 0.
  if (!t.started && progress.started) progress.started(std::uint64_t{0});
  return std::move(t.body);
}

}  // namespace quellora
