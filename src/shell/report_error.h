// Events to the page and the one way background work reports a failure: the text goes to the
// log buffer, the tray is refreshed and the Relay status (which carries the log) is sent as
// `relay-status`. Nothing here passes an error on. Callers must not hold the menu-refresh lock.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

class PageEvents;
class StateSink;
class AppState;

inline constexpr const char* kKeepAwakeChangedEvent = "keep-awake-changed";
inline constexpr const char* kDesktopWindowHiddenEvent = "desktop-window-hidden";
inline constexpr const char* kCheckForUpdatesEvent = "check-for-updates";
inline constexpr const char* kOpenDiagnosticsEvent = "open-diagnostics";
inline constexpr const char* kOpenAgentManagementEvent = "open-agent-management";

// Sends `name` with the payload null; answers the desktop's error when it cannot be sent.
Status emit_event(PageEvents& app, std::string_view name);

void report_error(StateSink& app, AppState& state, std::string message);
void report_error_str(StateSink& app, AppState& state, std::string_view message);

// Sends `name` with the payload null; only when that fails, logs `message` and sends the
// Relay status (without refreshing the tray).
void emit_or_report(StateSink& app, AppState& state, std::string_view name, std::string message);

}  // namespace quellora
