// The page's calls into the host. The page posts one JSON text {"cmd": name, "args": {...}}
// and gets one answer: the JSON text of the result, or an error text. The bridge enforces the
// window's grants: every host command; of the host's process plug-in only "restart"; the
// updater's check, download and install, and the release of a checked update; nothing else.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace quellora {

class AppHandle;

// Answers a call once: the answer's JSON text, or an error text.
using PageResponder = std::function<void(Result<std::string>)>;

enum class PageCallKind { HostCommand, ProcessRestart, Updater, Refused };

struct PageCallClass {
  PageCallKind kind = PageCallKind::Refused;
  // for Updater: "check", "download", "install", "download_and_install", "close"
  std::string operation;
};

// A posted call larger or more deeply nested than this is refused before it is parsed, so a
// page cannot make the host copy a huge or deeply nested value. The size leaves room for the
// largest argument, a feedback submission of about 4 MiB, even when much of it is escaped.
inline constexpr std::size_t kMaxPageMessageBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxPageMessageDepth = 64;

// Plug-in calls are named "plugin:<plug-in>|<command>"; every other name is a host command.
PageCallClass classify_page_call(std::string_view name);

struct PageBridgeHooks {
  // The host's command router: false for a name that is not a host command.
  std::function<bool(AppHandle&, std::string_view, const nlohmann::json&, PageResponder)>
      invoke_handler;
  // The process plug-in's restart.
  std::function<void(AppHandle&, PageResponder)> process_restart;
  // The updater plug-in; absent until an updater is installed.
  std::function<void(AppHandle&, std::string_view, const nlohmann::json&, PageResponder)> updater;
};

// Reads one posted message and hands it on; `respond` is called exactly once, also when a
// handler fails or lets go of the call unanswered (an error text without a code then).
void handle_page_message(AppHandle& app, const PageBridgeHooks& hooks, std::string_view message,
                         PageResponder respond);

}  // namespace quellora
