// Appending to the shared log buffer. Every text is filtered first (see log_sanitizer.h), outside
// the logs mutex; a text that is blank after trimming adds nothing.
#pragma once

#include <string>
#include <string_view>

#include "core/state/log_buffer.h"

namespace quellora {

class AppState;

void push_log(AppState& state, LogLevel level, std::string text);
void push_log_str(AppState& state, LogLevel level, std::string_view text);
void push_error_log(AppState& state, std::string_view text);

LogEntry clone_log_entry(const LogEntry& entry);

// "info" or "error", the level's JSON text.
std::string_view log_level_name(LogLevel level);

}  // namespace quellora
