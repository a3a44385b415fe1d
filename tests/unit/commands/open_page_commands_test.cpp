// The page-opening commands through the router, with the real opener and a fake xdg-open
// first on PATH that records every argument vector it is given.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "commands/router.h"
#include "core/state/app_state.h"
#include "platform/opener.h"
#include "support/fake_app_handle.h"
#include "support/file_util.h"
#include "support/temp_dir.h"
#include "unit/core/scoped_env.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeAppHandle;
using testing::read_lines;
using testing::ScopedEnv;
using testing::TempDir;

// Opens with the real desktop opener.
class OpeningApp : public FakeAppHandle {
 public:
  using FakeAppHandle::FakeAppHandle;
  // Every failure of the opener becomes the one code `open_web_failed`, which the tests below
  // expect.
  Status open_url(std::string_view url) override {
    if (!open_with_desktop(url)) return error_code("open_web_failed");
    return {};
  }
};

// What a call had answered by the time invoke_handler returned. `result` stays empty while the
// answer is still outstanding.
struct ImmediateAnswer {
  bool before_return = false;
  std::optional<Result<std::string>> result;
};

ImmediateAnswer call_immediately(AppHandle& app, std::string_view name, const json& args) {
  // Shared with the callback, so that an answer arriving after this function has returned still
  // finds a live promise.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  EXPECT_TRUE(invoke_handler(
      app, name, args, [promise](Result<std::string> r) { promise->set_value(std::move(r)); }));
  ImmediateAnswer answer;
  // A wait of zero seconds only polls. get() would block on an outstanding answer, so it is called
  // only when the future is ready.
  answer.before_return = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  if (answer.before_return) answer.result = future.get();
  return answer;
}

// A well-formed id body of 43 characters. The tests derive bad ids from it: substr(1) is one
// short, an added `a` makes it one too long, and substr(1) + "/" has the right length but a
// character that is refused.
const std::string kId43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-9";

// Gives each test its own home, work folder and fake opener, with a valid record already in the
// state. Tests that need another address call store() again.
class OpenPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The refusal cases rely on this exact length; a changed constant would otherwise make them
    // pass or fail for the wrong reason.
    ASSERT_EQ(kId43.size(), 43u);
    fs::create_directories(tmp / "home" / "Documents");
    fs::create_directories(tmp / "work");
    fs::create_directories(tmp / "bin");
    env.set("HOME", (tmp / "home").string());
    // The script appends to `xdg-open.calls` beside itself, so the file appears with the first
    // call and keeps all later ones. Its exit status comes from FAKE_OPEN_EXIT, or is 0 when that
    // is unset.
    const fs::path opener = tmp / "bin" / "xdg-open";
    // Each call: the number of arguments, then one argument a line.
    testing::write_file(opener,
                        "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' "
                        "\"$a\"; done; } >> \"$0.calls\"\nexit ${FAKE_OPEN_EXIT:-0}\n");
    fs::permissions(opener, fs::perms::owner_all);
    env.set("PATH", (tmp / "bin").string() + ":" + std::getenv("PATH"));
    // A value inherited from the outer environment would make the fake opener fail in tests that
    // expect success.
    env.unset("FAKE_OPEN_EXIT");
    store("https://quellora.app/");
    app.set_documents_dir(tmp / "home" / "Documents");
  }

  void store(const std::string& server_url) {
    RelayConfig config;
    config.server_url = server_url;
    config.device_id = "dev_0123456789abcdef0123456789abcdef";
    config.workspace = (tmp / "work").string();
    state->replace_config(config);
  }

  // The argument vectors the fake opener received, in order.
  std::vector<std::vector<std::string>> calls() {
    std::vector<std::vector<std::string>> out;
    const auto lines = read_lines(tmp / "bin" / "xdg-open.calls");
    for (std::size_t i = 0; i < lines.size();) {
      const std::size_t n = std::stoul(lines[i++]);
      out.emplace_back(lines.begin() + i, lines.begin() + i + n);
      i += n;
    }
    return out;
  }

  // Runs one call to its end; answers its result.
  Result<std::string> run(const std::string& name, const json& args) {
    ImmediateAnswer a = call_immediately(app, name, args);
    EXPECT_TRUE(a.before_return) << "the fake handle runs the blocking step inline";
    // Without this, a missing answer would dereference an empty optional; now it shows up as an
    // ordinary error.
    if (!a.result) return Error{"no answer"};
    return *a.result;
  }

  // The order of these members matters: `app` is built from `state`, and `tmp`, whose folders the
  // others refer to, is destroyed last.
  TempDir tmp;
  ScopedEnv env;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(RelayConfig{}, 0);
  OpeningApp app{state};
};

TEST_F(OpenPage, PublicPagesForEveryDestinationAndLanguage) {
  const std::vector<std::pair<std::string, std::string>> destinations = {
      {"changelog", "/changelog/"}, {"privacy", "/legal/privacy/"}, {"terms", "/legal/terms/"}};
  const std::vector<std::pair<std::string, std::string>> languages = {
      {"en", "en"}, {"zh-CN", "zh"}, {"hi", "hi"}, {"es", "es"}, {"ar", "ar"},
      {"fr", "fr"}, {"bn", "bn"},    {"pt", "pt"}, {"id", "id"}, {"ur", "ur"}};
  std::vector<std::vector<std::string>> expected;
  for (const auto& [destination, path] : destinations) {
    for (const auto& [language, segment] : languages) {
      SCOPED_TRACE(destination + " " + language);
      auto answer = run("open_public_page", {{"destination", destination}, {"language", language}});
      ASSERT_TRUE(answer.ok()) << answer.error_text();
      EXPECT_EQ(answer.value(), "null");
      // The stored origin's trailing '/' is not doubled.
      expected.push_back({"https://quellora.app/" + segment + path});
    }
  }
  // Three destinations in ten languages make 30 vectors of one address each. Comparing the whole
  // list also shows that each command ran the opener once, in order and without extra arguments.
  EXPECT_EQ(calls(), expected);
}

TEST_F(OpenPage, TheServiceItselfAndThePairingAndSignInPages) {
  // A different origin from the one in SetUp, so the addresses below must come from the stored
  // record.
  store("https://relay.example.org/");
  ASSERT_TRUE(run("open_relay_web", json::object()).ok());
  ASSERT_TRUE(run("open_pairing_page", {{"pairingId", "pair_" + kId43}}).ok());
  ASSERT_TRUE(run("open_desktop_login_page", {{"requestId", "dlogin_" + kId43}}).ok());
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{
                         {"https://relay.example.org/"},
                         {"https://relay.example.org/?pair=pair_" + kId43},
                         {"https://relay.example.org/?desktop_login=dlogin_" + kId43}}));
}

TEST_F(OpenPage, RefusalsComeBeforeAnyProgramRuns) {
  struct Case {
    std::string command;
    json args;
    std::string code;
  };
  // The ids are too short, too long, or of the right length with a wrong character or the other
  // command's prefix. Languages and destinations must match exactly: `zh` is a path segment, not
  // an accepted code, and `Privacy` differs only in case.
  const std::vector<Case> cases = {
      {"open_pairing_page", {{"pairingId", "pair_" + kId43.substr(1)}}, "pairing_failed"},
      {"open_pairing_page", {{"pairingId", "pair_" + kId43 + "a"}}, "pairing_failed"},
      {"open_pairing_page", {{"pairingId", "pair_" + kId43.substr(1) + "/"}}, "pairing_failed"},
      {"open_desktop_login_page", {{"requestId", "dlogin_" + kId43.substr(1)}}, "sign_in_failed"},
      {"open_desktop_login_page", {{"requestId", "dlogin_" + kId43 + "a"}}, "sign_in_failed"},
      {"open_desktop_login_page", {{"requestId", "pair_" + kId43}}, "sign_in_failed"},
      {"open_public_page", {{"destination", "privacy"}, {"language", "zh"}}, "open_web_failed"},
      {"open_public_page", {{"destination", "privacy"}, {"language", "ZH-CN"}}, "open_web_failed"},
      {"open_public_page", {{"destination", "privacy"}, {"language", "de"}}, "open_web_failed"},
      {"open_public_page", {{"destination", "Privacy"}, {"language", "en"}}, "open_web_failed"},
      {"open_public_page", {{"destination", "../etc"}, {"language", "en"}}, "open_web_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "quellora:" + c.code);
  }
  // The fake creates this file on its first call, so its absence covers all the rows above.
  EXPECT_FALSE(fs::exists(tmp / "bin" / "xdg-open.calls"));
}

TEST_F(OpenPage, AStoredRecordThatFailsValidationAnswersItsCode) {
  // The arguments below are all well formed, so the refusal can only come from this address, which
  // uses plain http.
  store("http://relay.example.org");
  const std::vector<std::pair<std::string, json>> cases = {
      {"open_relay_web", json::object()},
      {"open_public_page", {{"destination", "terms"}, {"language", "en"}}},
      {"open_pairing_page", {{"pairingId", "pair_" + kId43}}},
      {"open_desktop_login_page", {{"requestId", "dlogin_" + kId43}}},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(command);
    auto answer = run(command, args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "quellora:server_https_required");
  }
  EXPECT_FALSE(fs::exists(tmp / "bin" / "xdg-open.calls"));
}

TEST_F(OpenPage, FileAccessSettingsShowTheDocumentsFolderWithoutReadingTheSettings) {
  store("not a url");
  // The handle's Documents folder, the one the file-access probes read, localised or not.
  app.set_documents_dir(tmp / "home" / "Dokumente");
  ASSERT_TRUE(run("open_file_access_settings", json::object()).ok());
  EXPECT_EQ(calls(),
            (std::vector<std::vector<std::string>>{{(tmp / "home" / "Dokumente").string()}}));

  // With no Documents folder to show, the command fails before the opener starts: the count below
  // is still 1, from the call above.
  app.set_documents_dir(std::nullopt);
  auto answer = run("open_file_access_settings", json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), "quellora:open_web_failed");
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(OpenPage, AnOpenerThatFailsAnswersOpenWebFailed) {
  // The opener starts but exits with 3, so its exit status has to reach the answer. One case hands
  // it a web address, the other a folder.
  env.set("FAKE_OPEN_EXIT", "3");
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"open_relay_web", json::object()}, {"open_file_access_settings", json::object()}}) {
    SCOPED_TRACE(command);
    auto answer = run(command, args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "quellora:open_web_failed");
  }
}

TEST_F(OpenPage, TheOpeningWaitsOnTheBlockingPoolNotOnTheCallingThread) {
  // Queue mode holds the blocking step back until run_pending_blocking, so the test can look at
  // the state between the call and the opening.
  app.set_blocking_mode(FakeAppHandle::BlockingMode::queue);
  // call_immediately gives up its future when no answer is ready, so this test keeps its own to
  // read the late one.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  ASSERT_TRUE(invoke_handler(app, "open_relay_web", json::object(),
                             [promise](Result<std::string> r) { promise->set_value(r); }));
  EXPECT_NE(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(fs::exists(tmp / "bin" / "xdg-open.calls"));
  // Runs the one queued step on this thread; the answer is there when it returns, so polling is
  // enough.
  ASSERT_EQ(app.run_pending_blocking(), 1u);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(future.get().value(), "null");

  // A refusal answers at once, with nothing left for the pool.
  ImmediateAnswer refused = call_immediately(app, "open_pairing_page", {{"pairingId", "pair_"}});
  // Must stop the test on failure, since `result` is empty without an answer and the next line
  // dereferences it.
  ASSERT_TRUE(refused.before_return);
  EXPECT_EQ(refused.result->error_text(), "quellora:pairing_failed");
  EXPECT_EQ(app.pending_blocking_count(), 0u);
}

}  // namespace
}  // namespace quellora
