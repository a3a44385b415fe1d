/*
 * Turns one host event into a line of JavaScript for the page. The name is checked against an
 * ASCII list and the payload parsed as JSON before any text is joined, so bad input gives an error
 * and no script.
 */
#include "platform/page_event.h"

#include <nlohmann/json.hpp>

#include "core/json_writer.h"

namespace quellora {
namespace {

bool is_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<std::string> page_event_script(std::string_view name, std::string_view payload_json) {
  if (!is_event_name(name)) {
    return Error{"invalid event name `" + std::string(name) +
                 "`: only letters, digits, '-', '/', ':' and '_' are allowed"};
  }
  auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return Error{"event payload is not JSON"};
  // The guard in `fn && fn(...)` makes the script do nothing while the page has not defined the
  // function.
  const std::string fn = "window." + std::string(kPageDispatchFunction);
  return fn + " && " + fn + "(" + dump_json(nlohmann::json(std::string(name))) + ", " +
         dump_json(payload) + ");";
}

}  // namespace quellora
