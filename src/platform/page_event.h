// Host-to-page events: one call of the page's dispatch function per event.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

// The page's one dispatch function for host events.
inline constexpr std::string_view kPageDispatchFunction = "__quelloraDispatch";

// The script that hands the event to the page. Both the name and the payload are
// re-serialised, so neither can become code; a payload that is not one JSON value fails, and
// so does a name of anything but letters, digits, '-', '/', ':' and '_' (nothing is sent).
Result<std::string> page_event_script(std::string_view name, std::string_view payload_json);

}  // namespace quellora
