/*
 * Adds filtered entries to the shared log. Both helpers end in push_log, which sanitizes first and
 * takes logs_mutex just for the time stamp and the append.
 */
#include "core/state/push_log.h"

#include <mutex>

#include "core/state/app_state.h"
#include "core/state/log_sanitizer.h"
#include "core/time_text.h"

namespace quellora {

void push_log(AppState& state, LogLevel level, std::string text) {
  // A text that gets hidden still adds an entry, with its level kept.
  std::string message = sanitize_log_message(text);
  if (message.empty()) return;
  std::lock_guard<std::mutex> guard(state.logs_mutex);
  // The time is read under the lock so that entry times follow entry order.
  state.logs.push(LogEntry{rfc3339_now(), level, std::move(message)});
}

void push_log_str(AppState& state, LogLevel level, std::string_view text) {
  push_log(state, level, std::string(text));
}

void push_error_log(AppState& state, std::string_view text) {
  push_log_str(state, LogLevel::error, text);
}

LogEntry clone_log_entry(const LogEntry& entry) {
  return entry;
}

// A value other than error reads as "info".
std::string_view log_level_name(LogLevel level) {
  return level == LogLevel::error ? "error" : "info";
}

}  // namespace quellora
