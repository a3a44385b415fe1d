// The window's command router. The page calls the host by command name with one JSON object
// of named arguments; the router matches the name exactly, reads the arguments, runs the body
// on the calling (main) thread or as a task on the worker pool, and answers exactly once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace quellora {

class AppHandle;

using Responder =
    std::function<void(Result<std::string>)>;  // JSON text of the answer, or the error text

// Answers false, without calling `respond`, for a name that is not a host command. Otherwise
// `respond` is called once: before this returns for the eleven main-thread commands (except a
// page-opening one that got as far as opening: it answers from the blocking pool once the
// opener ended), or from a worker thread when the command's task ends. `app` must outlive
// every task it starts.
bool invoke_handler(AppHandle& app, std::string_view command, const nlohmann::json& args,
                    Responder respond);

}  // namespace quellora
