// The Relay stand-in as the host sees it: a real process speaking to a loopback service.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "loopback_service.h"
#include "process/child_process.h"
#include "process/run_process.h"
#include "support/temp_dir.h"

namespace quellora::testing {
namespace {

// Found under the build folder, or the current one if the variable is unset. The path is made
// absolute because the child gets the workspace as its working directory.
std::filesystem::path standin_path() {
  const char* build = std::getenv("QUELLORA_BUILD_DIR");
  return std::filesystem::absolute(std::filesystem::path(build != nullptr ? build : ".") /
                                   "quellora-core");
}

struct Standin {
  std::shared_ptr<ChildProcess> child;
  std::vector<std::string> out, err;

  // Reads events until a standard-output line equals `line` or the process ends.
  bool until_out(const std::string& line) { return until(line, true); }
  // Matches the start only, since the reason that follows varies.
  bool until_err_prefix(const std::string& prefix) { return until(prefix, false); }

  // Skips what is left of the output, without keeping it, up to the event that ends the stream;
  // that event carries the exit code.
  OutputEvent finish() {
    for (;;) {
      OutputEvent ev = child->next_event();
      if (ev.kind == OutputEvent::Kind::terminated || ev.kind == OutputEvent::Kind::end) return ev;
    }
  }

 private:
  // Both streams are recorded whichever one is awaited. The line is stored before it is compared,
  // so after a match it is the last in its list, and later events stay with the child for the next
  // call.
  bool until(const std::string& text, bool on_out) {
    for (;;) {
      OutputEvent ev = child->next_event();
      if (ev.kind == OutputEvent::Kind::stdout_line) {
        out.push_back(ev.bytes);
        if (on_out && ev.bytes == text) return true;
      } else if (ev.kind == OutputEvent::Kind::stderr_line) {
        err.push_back(ev.bytes);
        if (!on_out && ev.bytes.rfind(text, 0) == 0) return true;
      } else if (ev.kind != OutputEvent::Kind::error) {
        return false;
      }
    }
  }
};

Standin start(const std::string& origin, const std::filesystem::path& workspace,
              const std::vector<std::string>& more_env = {}) {
  SpawnOptions options;
  options.program = standin_path();
  options.args = {"relay"};
  options.working_dir = workspace;
  options.env = {"RELAY_SERVER_URL=" + origin, "RELAY_WORKSPACE=" + workspace.string(),
                 "RELAY_PERFORMANCE_DIAGNOSTICS=1", "PATH=/usr/bin:/bin"};
  options.env.insert(options.env.end(), more_env.begin(), more_env.end());
  auto child = ChildProcess::spawn(options);
  EXPECT_TRUE(child.ok());
  return Standin{*child, {}, {}};
}

TEST(RelayStandin, ConnectsAnswersControlLinesAndEndsOnTheTerminateSignal) {
  TempDir dir;
  LoopbackService service(200);
  Standin relay = start(service.origin() + "/", dir.path());
  ASSERT_TRUE(relay.until_out("Relay connected to " + service.origin()));
  // The wait above has stored each line up to the connected one, so the phases must be there by
  // now; their order is not checked.
  for (const char* phase :
       {"local_state", "agents", "registration", "initial_sync", "polling", "hooks"})
    EXPECT_NE(std::find(relay.out.begin(), relay.out.end(),
                        std::string("quellora:startup_phase:") + phase),
              relay.out.end())
        << phase;
  EXPECT_GE(service.instance_requests(), 1);

  const std::string client = "web_0123456789abcdef0123456789abcdef";
  // A key of 43 characters is accepted; the five of "short" are refused further down.
  const std::string key(43, 'k');
  // A control message is one JSON object on one line, ended by the line feed. Its request_id comes
  // back in the answer, which ties each answer to its request.
  ASSERT_TRUE(relay.child
                  ->write_stdin(R"({"browser_id":")" + client + R"(","key":")" + key +
                                    R"(","request_id":"1-1","type":"quellora:browser_key"})"
                                    "\n",
                                std::chrono::seconds(5))
                  .ok());
  EXPECT_TRUE(relay.until_out("quellora:browser_key:1-1:ok"));
  ASSERT_TRUE(
      relay.child
          ->write_stdin(R"({"browser_id":")" + client +
                            R"(","key":"short","request_id":"1-2","type":"quellora:browser_key"})"
                            "\n",
                        std::chrono::seconds(5))
          .ok());
  EXPECT_TRUE(relay.until_out("quellora:browser_key:1-2:error"));
  // A withdrawal is accepted; an id in upper-case hexadecimal is one the Relay never serves.
  struct KeyCase {
    // key_json is put into the message as it stands, so null goes without quotes and a real key
    // brings its own.
    std::string browser_id, key_json, request_id, answer;
  };
  const KeyCase key_cases[] = {
      {client, "null", "1-3", "ok"},
      {"web_0123456789ABCDEF0123456789abcdef", "\"" + key + "\"", "1-4", "error"},
  };
  for (const KeyCase& c : key_cases) {
    ASSERT_TRUE(relay.child
                    ->write_stdin(R"({"browser_id":")" + c.browser_id + R"(","key":)" + c.key_json +
                                      R"(,"request_id":")" + c.request_id +
                                      R"(","type":"quellora:browser_key"})" + "\n",
                                  std::chrono::seconds(5))
                    .ok());
    EXPECT_TRUE(relay.until_out("quellora:browser_key:" + c.request_id + ":" + c.answer))
        << c.request_id;
  }
  // This control line is plain text, not JSON, and its answer carries no request id.
  ASSERT_TRUE(
      relay.child->write_stdin("quellora:retry_file_access\n", std::chrono::seconds(5)).ok());
  EXPECT_TRUE(relay.until_out("Quellora file access recovered"));

  ASSERT_TRUE(relay.child->send_signal(SIGTERM).ok());
  const OutputEvent end = relay.finish();
  EXPECT_EQ(end.exit_code, 0);
}

TEST(RelayStandin, EndsWhenItsStandardInputCloses) {
  TempDir dir;
  LoopbackService service(200);
  Standin relay = start(service.origin(), dir.path());
  // Waiting for the connection first makes sure that the close meets a Relay in full run, not one
  // still starting.
  ASSERT_TRUE(relay.until_out("Relay connected to " + service.origin()));
  // What a host that died leaves behind: the other end of the control pipe is gone.
  relay.child->close_stdin();
  const OutputEvent end = relay.finish();
  EXPECT_EQ(end.kind, OutputEvent::Kind::terminated);
  EXPECT_EQ(end.exit_code, 0);
}

TEST(RelayStandin, ReportsReconnectingWhileTheServiceRefusesOrCannotBeReached) {
  TempDir dir;
  {
    LoopbackService refusing(401);
    Standin relay = start(refusing.origin(), dir.path());
    ASSERT_TRUE(relay.until_err_prefix("Quellora Relay reconnecting:"));
    // The wait has just stored the matching line, so back() is the reconnecting line, and it must
    // name the status.
    EXPECT_NE(relay.err.back().find("401"), std::string::npos);
    // Once the service accepts, the next look connects.
    refusing.set_status(200);
    // The same process is still read here, so this proves a recovery without a new start.
    EXPECT_TRUE(relay.until_out("Relay connected to " + refusing.origin()));
    ASSERT_TRUE(relay.child->send_signal(SIGTERM).ok());
    EXPECT_EQ(relay.finish().exit_code, 0);
  }
  std::string closed_origin;
  {
    LoopbackService gone(200);
    // The origin outlives the service: at the end of this block its socket is closed, and the next
    // Relay is sent to a port where this service no longer listens.
    closed_origin = gone.origin();
  }
  Standin relay = start(closed_origin, dir.path());
  ASSERT_TRUE(relay.until_err_prefix("Quellora Relay reconnecting:"));
  ASSERT_TRUE(relay.child->send_signal(SIGTERM).ok());
  EXPECT_EQ(relay.finish().exit_code, 0);
}

// The benchmark's flood switch acts in test mode only: there the run writes the lines asked for
// right after its first phase and ends; elsewhere it is an ordinary run.
TEST(RelayStandin, FloodSwitchActsInTestModeOnly) {
  TempDir dir;
  LoopbackService service(200);
  // Asks for three lines, which is why `line` stands three times in the expected output.
  const std::string flood = "TAMBRIX_TEST_RELAY_FLOOD_LINES=3";
  const std::string line = "Quellora Relay poll: 0 new items, 12 ms";
  Standin flooding = start(service.origin(), dir.path(), {"TAMBRIX_TEST_MODE=1", flood});
  // False is the expected answer: the run ends without connecting, and by then `out` holds its
  // whole standard output for the exact comparison.
  EXPECT_FALSE(flooding.until_out("Relay connected to " + service.origin()));
  EXPECT_EQ(flooding.out,
            (std::vector<std::string>{"quellora:startup_phase:local_state", line, line, line}));

  // The switch stays set in both rounds and only the mode differs, so an ordinary connection shows
  // that the mode decides.
  for (const char* mode : {"TAMBRIX_TEST_MODE=0", "TAMBRIX_TEST_MODE="}) {
    SCOPED_TRACE(mode);
    Standin relay = start(service.origin(), dir.path(), {mode, flood});
    ASSERT_TRUE(relay.until_out("Relay connected to " + service.origin()));
    // The count covers the output up to the connected line, which includes the place after the
    // first phase where a flood would appear.
    EXPECT_EQ(std::count(relay.out.begin(), relay.out.end(), line), 0);
    ASSERT_TRUE(relay.child->send_signal(SIGTERM).ok());
    EXPECT_EQ(relay.finish().exit_code, 0);
  }
}

}  // namespace
}  // namespace quellora::testing
