#include "account/server_url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace quellora {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL; nullopt when the URL does not have it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string_view trim(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Brings the host to one written form: IPv6 in brackets and compressed, IPv4 dotted, a domain
// in lower case. Empty when it is no usable host.
std::string canonical_host(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    const std::string inner = host.substr(1, host.size() - 2);
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return {};
    char written[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &address, written, sizeof written);
    return "[" + std::string(written) + "]";
  }
  return ascii_lower(host);
}

bool is_loopback_host(const std::string& host) {
  if (host == "[::1]" || host == "localhost") return true;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
    return (ntohl(address.s_addr) >> 24) == 127;
  }
  return false;
}

}  // namespace

Result<std::string> normalize_server_url(std::string_view input) {
  const std::string text(trim(input));
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || text.empty() ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return error_code("server_url_invalid");
  }
  const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  const std::string host = canonical_host(url_part(url.get(), CURLUPART_HOST).value_or(""));
  if (host.empty()) return error_code("server_url_invalid");
  const bool loopback = is_loopback_host(host);
  if (scheme != "https" && !(scheme == "http" && loopback)) {
    return error_code("server_https_required");
  }
  if (!url_part(url.get(), CURLUPART_USER).value_or("").empty() ||
      url_part(url.get(), CURLUPART_PASSWORD).has_value()) {
    return error_code("server_credentials_forbidden");
  }
  // An empty "?" or "#" counts as present; either character ends the path in any URL.
  if (url_part(url.get(), CURLUPART_PATH).value_or("/") != "/" ||
      text.find_first_of("?#") != std::string::npos) {
    return error_code("server_components_forbidden");
  }
  std::string origin = scheme + "://" + host;
  const std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT);
  const std::string default_port = scheme == "https" ? "443" : "80";
  if (port && !port->empty() && *port != default_port) origin += ":" + *port;
  return origin;
}

}  // namespace quellora
