/*
 * Runs the exit report and the feedback request and turns each result into a command answer: an
 * error is returned as it is, a value is written as JSON.
 */
#include <future>

#include "commands/command_bodies.h"
#include "core/json_writer.h"
#include "core/state/app_state.h"
#include "diagnostics/exit_report.h"
#include "diagnostics/feedback_request.h"
#include "platform/app_handle.h"

namespace quellora {

CommandResult get_exit_diagnostic_report_command(AppHandle& app, const StatePtr&) {
  // The report reads two files of up to a mebibyte each: blocking work, off the workers.
  auto promise = std::make_shared<std::promise<Result<ExitReport>>>();
  auto answer = promise->get_future();
  app.spawn_blocking([promise, &app] {
    try {
      promise->set_value(build_exit_diagnostic_report(app));
    } catch (...) {
      // An exception becomes an ordinary error, so get() below returns a result instead of
      // throwing.
      promise->set_value(error_code("diagnostics_failed"));
    }
  });
  // Waits until the job has set its result; the router runs this command as a task, so the main
  // thread is not held.
  auto report = answer.get();
  if (!report) return report.error();
  return exit_report_json(*report);
}

CommandResult feedback_request_command(AppHandle& app, const StatePtr& state, std::string action,
                                       std::optional<std::string> submission) {
  auto answer = feedback_request(app, *state, action, submission);
  if (!answer) return answer.error();
  return dump_json(*answer);
}

}  // namespace quellora
