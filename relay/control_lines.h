// The control lines the host writes to the Relay's standard input, and the answers to them.
#pragma once

#include <optional>
#include <string>

// The answer line to print for one control line, or none when the line needs no answer.
// `retry_file_access` is called for the file-access retry line and answers the line to print.
struct ControlAnswer {
  std::optional<std::string> line;
  bool retry_file_access = false;
};

ControlAnswer answer_control_line(const std::string& line);
