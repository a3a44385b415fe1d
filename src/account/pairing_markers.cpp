/*
 * Puts the whole marker together in memory before writing; a failed write is ignored and reported
 * to nobody.
 */
#include "account/pairing_markers.h"

#include <unistd.h>

#include <string>

#include "core/write_all.h"

namespace quellora {

void write_pairing_marker(std::string_view stage_and_event) {
  std::string line = "quellora:browser_pairing_";
  line.append(stage_and_event);
  line.push_back('\n');
  (void)write_all(STDERR_FILENO, line);
}

}  // namespace quellora
