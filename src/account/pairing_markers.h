// Progress markers of the client-pairing commands: fixed lines on the host's own standard
// error, for whoever follows a pairing from outside. They are never shown or logged.
#pragma once

#include <string_view>

namespace quellora {

// Writes "quellora:browser_pairing_" + `stage_and_event` and a line feed in one write.
void write_pairing_marker(std::string_view stage_and_event);

}  // namespace quellora
