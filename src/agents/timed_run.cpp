/*
 * Runs one agent program through run_process and reduces the outcome to output bytes plus an
 * optional exit code, which the two helpers turn into text or a yes/no answer.
 */
#include "agents/timed_run.h"

#include "process/run_process.h"
#include "relay/utf8_lossy.h"

namespace quellora::agents {

Result<FinishedCommand> run_with_timeout(const std::string& program,
                                         const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit) {
  SpawnOptions options;
  options.program = program;
  options.args = args;
  options.env = current_environment();
  auto run =
      run_process(options, std::string(), limit, static_cast<std::size_t>(-1), kAgentOutputKept);
  if (!run) return run.error();
  // A timeout arrives inside a successful result, so without this check a killed run would pass as
  // a finished one.
  if (run->timed_out) return Error{"Agent status command timed out"};
  FinishedCommand out;
  out.stdout_bytes = std::move(run->stdout_bytes);
  out.stderr_bytes = std::move(run->stderr_bytes);
  out.exit_code = run->exit_code;
  return out;
}

std::string combined_output_text(const FinishedCommand& command) {
  return utf8_lossy(command.stdout_bytes) + " " + utf8_lossy(command.stderr_bytes);
}

bool exit_succeeded(const Result<FinishedCommand>& run) {
  // An absent exit code never equals 0, so a run ended by a signal counts as failed.
  return run.ok() && run->exit_code == 0;
}

}  // namespace quellora::agents
