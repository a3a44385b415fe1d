/*
 * Maps an action name to a function and returns that function's exit status, with all inputs of
 * the functions here taken from environment variables. They share one path: require checks the
 * variables, call sends the request, and finish or print_member_record turns the answer into a
 * status. The feedback entry leaves this path for run_feedback_action. Error texts go to standard
 * error, which keeps standard output for the JSON record alone.
 */
#include "one_shot_actions.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "action_request.h"
#include "core/unicode_text.h"
#include "feedback_action.h"

namespace {

using nlohmann::json;

constexpr int kFailed = 1;
constexpr int kUsage = 64;

// Unset and empty variables both come back as an empty string, so require reports either as not
// set.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Required variables; prints which one is missing or not UTF-8 (never its value).
bool require(std::initializer_list<const char*> names) {
  // Checked in the order given and stopped at the first failure, so one run names at most one
  // variable.
  for (const char* name : names) {
    const std::string value = env(name);
    if (value.empty()) {
      std::fprintf(stderr, "quellora-core: %s is not set\n", name);
      return false;
    }
    // JSON holds UTF-8 text only: checked before a request body is made.
    if (!quellora::is_valid_utf8(value)) {
      std::fprintf(stderr, "quellora-core: %s is not UTF-8\n", name);
      return false;
    }
  }
  return true;
}

// Run require on the variables first, because body.dump() throws on text that is not UTF-8.
// Without a body of its own a POST sends {}, and a GET sends none.
ActionAnswer call(const std::string& method, const std::string& path, bool with_token,
                  const json& body = json::object()) {
  return service_request(method, service_url(env("RELAY_SERVER_URL"), path),
                         with_token ? env("RELAY_DEVICE_TOKEN") : std::string(), body.dump());
}

int finish(const ActionAnswer& answer) {
  if (answer.ok) return 0;
  // The number is 0 when the exchange itself failed, for instance on a timeout.
  std::fprintf(stderr, "quellora-core: the service answered %ld\n", answer.http_status);
  return kFailed;
}

// Prints the answer's JSON on one line when it has `member`.
int print_member_record(const ActionAnswer& answer, const char* member) {
  if (!answer.ok) return finish(answer);
  const json parsed = read_answer_json(answer.body);
  // The discarded value read_answer_json returns for malformed or too deeply nested JSON is not an
  // object, so it ends here too.
  if (!parsed.is_object() || !parsed.contains(member)) {
    std::fprintf(stderr, "quellora-core: unexpected answer from the service\n");
    return kFailed;
  }
  // Other members are dropped: {"expires_at":5,"x":1} is printed as {"expires_at":5}.
  std::cout << json{{member, parsed.at(member)}}.dump() << std::endl;
  return 0;
}

int revoke() {
  if (!require({"RELAY_SERVER_URL", "RELAY_DEVICE_TOKEN"})) return kFailed;
  return finish(call("POST", "/api/relay/revoke", true));
}

int start_browser_pairing() {
  if (!require({"RELAY_SERVER_URL", "RELAY_DEVICE_TOKEN", "RELAY_PAIRING_ID",
                "RELAY_PAIRING_PROTOCOL", "RELAY_PAIRING_INITIATOR_SHARE"}))
    return kFailed;
  const json body{{"pairing_id", env("RELAY_PAIRING_ID")},
                  {"protocol", env("RELAY_PAIRING_PROTOCOL")},
                  {"initiator_share", env("RELAY_PAIRING_INITIATOR_SHARE")}};
  return print_member_record(call("POST", "/api/relay/pairings/start", true, body), "expires_at");
}

int cancel_browser_pairing() {
  if (!require({"RELAY_SERVER_URL", "RELAY_DEVICE_TOKEN", "RELAY_PAIRING_ID"})) return kFailed;
  // Escaping keeps the id within one path segment: a/b goes out as a%2Fb.
  const std::string path =
      "/api/relay/pairings/" + path_component(env("RELAY_PAIRING_ID")) + "/cancel";
  return finish(call("POST", path, true));
}

int complete_browser_pairing() {
  if (!require(
          {"RELAY_SERVER_URL", "RELAY_PAIRING_ID", "RELAY_BROWSER_ID", "RELAY_DESKTOP_CONFIRM"}))
    return kFailed;
  const std::string path =
      "/api/relay/pairings/" + path_component(env("RELAY_PAIRING_ID")) + "/complete";
  const json body{{"browser_id", env("RELAY_BROWSER_ID")},
                  {"desktop_confirm", env("RELAY_DESKTOP_CONFIRM")}};
  // Sent without the device token, which this action does not require either, unlike starting or
  // cancelling a pairing.
  return finish(call("POST", path, false, body));
}

int list_browser_authorizations() {
  if (!require({"RELAY_SERVER_URL", "RELAY_DEVICE_TOKEN"})) return kFailed;
  return print_member_record(call("GET", "/api/relay/browsers", true), "browsers");
}

int revoke_browser_authorization() {
  if (!require({"RELAY_SERVER_URL", "RELAY_DEVICE_TOKEN", "RELAY_BROWSER_ID"})) return kFailed;
  const std::string path =
      "/api/relay/browsers/" + path_component(env("RELAY_BROWSER_ID")) + "/revoke";
  return finish(call("POST", path, true));
}

}  // namespace

int run_one_shot_action(const std::string& action) {
  struct Entry {
    const char* name;
    int (*run)();
  };
  static constexpr Entry actions[] = {
      {"revoke", revoke},
      {"start-browser-pairing", start_browser_pairing},
      {"cancel-browser-pairing", cancel_browser_pairing},
      {"complete-browser-pairing", complete_browser_pairing},
      {"list-browser-authorizations", list_browser_authorizations},
      {"revoke-browser-authorization", revoke_browser_authorization},
      {"feedback", run_feedback_action},
  };
  for (const Entry& entry : actions) {
    if (action == entry.name) return entry.run();
  }
  // The actions themselves end with 0, 1 or 64, so -1 cannot be mistaken for the status of one
  // that ran.
  return -1;
}
