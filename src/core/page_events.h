// Events from the host to the page. The platform's window delivers them; tests record them.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

class PageEvents {
 public:
  virtual ~PageEvents() = default;

  // Sends an event to the page; `payload_json` is a JSON text ("null" for none).
  virtual Status emit_event(std::string_view name, const std::string& payload_json) = 0;
};

}  // namespace quellora
