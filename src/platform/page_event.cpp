#include "platform/page_event.h"

#include <nlohmann/json.hpp>

namespace quellora {

Result<std::string> page_event_script(std::string_view name, std::string_view payload_json) {
  auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return Error{"event payload is not JSON"};
  const auto replace = nlohmann::json::error_handler_t::replace;
  const std::string fn = "window." + std::string(kPageDispatchFunction);
  return fn + " && " + fn + "(" + nlohmann::json(std::string(name)).dump(-1, ' ', false, replace) +
         ", " + payload.dump(-1, ' ', false, replace) + ");";
}

}  // namespace quellora
