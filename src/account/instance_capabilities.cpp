/*
 * Asks a server for its capabilities and accepts only answers this program can work with. The
 * server URL is normalized, the body is fetched with libcurl under a time and a size limit, and
 * the parser then checks nesting, syntax, repeated members, shape, types and values in turn.
 * Transfer and parsing failures share one error, while a bad URL keeps the error of its
 * normalization.
 */
#include "account/instance_capabilities.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "account/server_url.h"
#include "core/json_answer.h"
#include "core/json_text.h"
#include "core/json_writer.h"

namespace quellora {
namespace {

using nlohmann::json;

// Ten seconds for the whole transfer, including name lookup and connecting.
constexpr long kProbeTimeLimitMs = 10000;

Error probe_failed() {
  return error_code("instance_probe_failed");
}

// libcurl may deliver the body in many pieces, so the limit is tested against the sum before each
// append. A body of exactly `kInstanceAnswerLimit` bytes still passes.
size_t collect_bounded(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  const size_t bytes = size * count;
  if (body->size() + bytes > kInstanceAnswerLimit) return 0;  // ends the transfer as failed
  body->append(data, bytes);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Result<std::string> get_instance_body(const std::string& url) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return probe_failed();
  // libcurl does not copy this list, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, HeaderDeleter> headers(
      curl_slist_append(nullptr, "Accept: application/json"));
  std::string body;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; its 3xx status is refused below.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kProbeTimeLimitMs);
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_bounded);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(c) != CURLE_OK) return probe_failed();
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // `CURLE_OK` only means that the transfer worked; a 404 page gets this far as well.
  if (status < 200 || status > 299) return probe_failed();
  return body;
}

}  // namespace

Result<InstanceCapabilities> read_instance_capabilities(std::string_view body) {
  // The parser keeps the last of repeated members; the callback refuses them instead.
  std::set<std::string> seen;
  bool repeated = false;
  const json::parser_callback_t check_repeats = [&](int depth, json::parse_event_t event,
                                                    json& parsed) {
    // Depth 1 covers the members of the outermost object. Repeats inside a nested object are not
    // refused.
    if (depth == 1 && event == json::parse_event_t::key &&
        !seen.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  // The members are copied out below, and a copy recurses: depth is bounded first.
  if (!json_nesting_within(body, kMaxAnswerDepth)) return probe_failed();
  // With `false`, malformed text gives a discarded value instead of an exception.
  const json value = json::parse(body, check_repeats, false);
  if (value.is_discarded() || repeated) return probe_failed();

  json schema, mode, setup;
  // An object may carry further members, but an array must hold exactly these three values in this
  // order.
  if (value.is_object()) {
    if (!value.contains("schema_version") || !value.contains("auth_mode") ||
        !value.contains("setup_required")) {
      return probe_failed();
    }
    schema = value.at("schema_version");
    mode = value.at("auth_mode");
    setup = value.at("setup_required");
  } else if (value.is_array() && value.size() == 3) {
    schema = value[0];
    mode = value[1];
    setup = value[2];
  } else {
    return probe_failed();
  }
  // The bound keeps the cast to 8 bits lossless: 257 would otherwise become 1 and pass the version
  // check. Negative numbers and fractions fail `is_number_unsigned`.
  if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() > 255 || !mode.is_string() ||
      !setup.is_boolean()) {
    return probe_failed();
  }
  InstanceCapabilities capabilities{static_cast<std::uint8_t>(schema.get<std::uint64_t>()),
                                    mode.get<std::string>(), setup.get<bool>()};
  if (capabilities.schema_version != 1 ||
      (capabilities.auth_mode != "username" && capabilities.auth_mode != "email")) {
    return probe_failed();
  }
  return capabilities;
}

std::string instance_capabilities_json(const InstanceCapabilities& capabilities) {
  // The ordered type writes members in insertion order, where plain `json` would sort them by
  // name.
  nlohmann::ordered_json out;
  out["schema_version"] = capabilities.schema_version;
  out["auth_mode"] = capabilities.auth_mode;
  out["setup_required"] = capabilities.setup_required;
  return dump_json(out);
}

Result<InstanceCapabilities> fetch_instance_capabilities(std::string_view server_url) {
  Result<std::string> origin = normalize_server_url(server_url);
  if (!origin) return origin.error();
  Result<std::string> body = get_instance_body(*origin + "/api/instance");
  if (!body) return body.error();
  return read_instance_capabilities(*body);
}

}  // namespace quellora
