#include "platform/page_bridge.h"

#include <array>
#include <atomic>
#include <memory>

#include "core/json_text.h"
#include "core/json_without_repeats.h"
#include "core/unicode_text.h"
#include "runtime/unexpected_failure.h"

namespace quellora {
namespace {

using nlohmann::json;

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::array<std::string_view, 5> kUpdaterOperations = {"check", "download", "install",
                                                                "download_and_install", "close"};

struct PageCall {
  std::string name;
  json args = json::object();
};

// A command name as the error texts quote it: short, and with nothing that reads as a line
// break or a code of the host's own.
std::string echoed(std::string_view name) {
  return escaped_excerpt(name, kMaxQuotedBytes);
}

Error not_allowed(std::string_view name) {
  return Error{echoed(name) + " not allowed: the window has no permission for it"};
}

Error not_found(std::string_view name) {
  return Error{"command " + echoed(name) + " not found"};
}

Error invalid_call() {
  return Error{"invalid call: expected {\"cmd\": name, \"args\": object}"};
}

// Parses the call, refusing a member name that occurs twice in one object at any depth: the
// library would keep only the last value, and the page must not mean one thing and be read as
// another.
Result<json> parse_without_repeats(std::string_view message) {
  json call;
  switch (parse_json_without_repeats(message, call)) {
    case JsonRead::ok:
      return call;
    case JsonRead::repeated:
      return Error{"invalid args: a member name occurs twice in one object"};
    case JsonRead::malformed:
      break;
  }
  return invalid_call();
}

Result<PageCall> read_page_call(std::string_view message) {
  // Limits first: nothing below may copy or walk a value of unbounded size or depth.
  if (message.size() > kMaxPageMessageBytes)
    return Error{"invalid args: the call is larger than " + std::to_string(kMaxPageMessageBytes) +
                 " bytes"};
  if (!json_nesting_within(message, kMaxPageMessageDepth))
    return Error{"invalid args: the call nests arrays or objects deeper than " +
                 std::to_string(kMaxPageMessageDepth) + " levels"};
  if (json_text_has_nul(message)) return invalid_call();

  auto parsed = parse_without_repeats(message);
  if (!parsed) return parsed.error();
  json& call = parsed.value();
  if (!call.is_object()) return invalid_call();
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return invalid_call();

  PageCall out;
  out.name = cmd->get<std::string>();
  auto args = call.find("args");
  if (args != call.end() && !args->is_null()) {
    if (!args->is_object())
      return Error{"invalid args for command " + echoed(out.name) + ": expected an object"};
    out.args = std::move(*args);
  }
  return out;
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

namespace {

// The responder a call is handed on with: it passes the first answer on and drops any later
// one, and when its last copy goes unanswered (a handler or a task failed before it answered,
// or a task was dropped) it answers that the call ended without an answer. That text carries
// no code, so the page reports the failure code of the command it called.
PageResponder answered_once(std::string name, PageResponder respond) {
  struct Once {
    std::string name;
    PageResponder respond;
    std::atomic<bool> answered{false};
    void answer(Result<std::string> result) {
      if (!answered.exchange(true)) respond(std::move(result));
    }
    ~Once() {
      try {
        answer(Error{"command " + echoed(name) + " ended without an answer"});
      } catch (...) {
        report_unexpected_failure("the page bridge");
      }
    }
  };
  auto once = std::make_shared<Once>();
  once->name = std::move(name);
  once->respond = std::move(respond);
  return [once = std::move(once)](Result<std::string> result) { once->answer(std::move(result)); };
}

// Hands the call to its handler.
void dispatch(AppHandle& app, const PageBridgeHooks& hooks, const std::string& name,
              const json& args, PageResponder respond) {
  auto decision = classify_page_call(name);
  switch (decision.kind) {
    case PageCallKind::HostCommand:
      if (!hooks.invoke_handler || !hooks.invoke_handler(app, name, args, respond))
        respond(not_found(name));
      return;
    case PageCallKind::ProcessRestart:
      if (!hooks.process_restart) {
        respond(not_found(name));
        return;
      }
      hooks.process_restart(app, std::move(respond));
      return;
    case PageCallKind::Updater:
      if (!hooks.updater) {
        respond(not_found(name));
        return;
      }
      hooks.updater(app, decision.operation, args, std::move(respond));
      return;
    case PageCallKind::Refused:
      respond(not_allowed(name));
      return;
  }
}

}  // namespace

void handle_page_message(AppHandle& app, const PageBridgeHooks& hooks, std::string_view message,
                         PageResponder respond) {
  auto call = read_page_call(message);
  if (!call) {
    respond(call.error());
    return;
  }
  PageResponder once = answered_once(call->name, std::move(respond));
  // A main-thread body runs inside this call: its exception must not unwind through the
  // window's C frames. The call is still answered, by the responder's last copy.
  try {
    dispatch(app, hooks, call->name, call->args, std::move(once));
  } catch (...) {
    report_unexpected_failure("the page bridge");
  }
}

}  // namespace quellora
