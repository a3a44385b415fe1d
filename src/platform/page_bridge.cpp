#include "platform/page_bridge.h"

#include <array>

namespace quellora {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::array<std::string_view, 4> kUpdaterOperations = {"check", "download", "install",
                                                                "download_and_install"};

Error not_allowed(std::string_view name) {
  return Error{std::string(name) + " not allowed: the window has no permission for it"};
}

}  // namespace

PageCallClass classify_page_call(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return {PageCallKind::HostCommand, {}};
  std::string_view rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {};
  std::string_view plugin = rest.substr(0, bar);
  std::string_view command = rest.substr(bar + 1);
  if (plugin == "process" && command == "restart") return {PageCallKind::ProcessRestart, {}};
  if (plugin == "updater") {
    for (auto op : kUpdaterOperations)
      if (command == op) return {PageCallKind::Updater, std::string(op)};
  }
  return {};
}

void handle_page_message(AppHandle& app, const PageBridgeHooks& hooks, std::string_view message,
                         PageResponder respond) {
  auto call = nlohmann::json::parse(message, nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("cmd") ||
      !call["cmd"].is_string()) {
    respond(Error{"invalid call: expected {\"cmd\": name, \"args\": object}"});
    return;
  }
  const std::string name = call["cmd"].get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (call.contains("args") && !call["args"].is_null()) {
    if (!call["args"].is_object()) {
      respond(Error{"invalid args for command " + name + ": expected an object"});
      return;
    }
    args = call["args"];
  }

  auto decision = classify_page_call(name);
  switch (decision.kind) {
    case PageCallKind::HostCommand:
      if (!hooks.invoke_handler || !hooks.invoke_handler(app, name, args, respond))
        respond(Error{"command " + name + " not found"});
      return;
    case PageCallKind::ProcessRestart:
      if (!hooks.process_restart) {
        respond(Error{"command " + name + " not found"});
        return;
      }
      hooks.process_restart(app, std::move(respond));
      return;
    case PageCallKind::Updater:
      if (!hooks.updater) {
        respond(Error{"command " + name + " not found"});
        return;
      }
      hooks.updater(app, decision.operation, args, std::move(respond));
      return;
    case PageCallKind::Refused:
      respond(not_allowed(name));
      return;
  }
}

}  // namespace quellora
