/*
 * Sends named commands with JSON arguments through invoke_handler to a fake app handle and checks
 * how each is answered: on which thread, after which lock, and with which kind of error. One table
 * of commands carries valid arguments and the expected traits, and most tests walk it, so a change
 * to a command's thread, lock or need of state must be made there too. The fixture gives each test
 * its own folder, state and search path, and waits for the shared task workers to go idle before
 * and after. Tests of the lock take the state's async lock themselves and watch how many callers
 * wait at it.
 */
#include "commands/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/relay_config.h"
#include "core/settings/relay_config_json.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/vault/secret_vault.h"
#include "runtime/runtime.h"
#include "support/fake_app_handle.h"
#include "support/fake_terminal.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeAppHandle;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::wait_until;

// What one call led to. The result stays empty when the name was not handled or no answer came in
// time, so tests check has_value() before they look inside.
struct Answer {
  bool handled = false;
  bool answered_before_return = false;
  std::thread::id answered_on;
  std::optional<Result<std::string>> result;
};

// Calls the router and waits (generously, only to avoid a hang) for the one answer.
Answer call(AppHandle& app, std::string_view name, const json& args) {
  Answer answer;
  // Shared with the callback rather than kept on the stack: after a time-out this function returns
  // while the command may still answer later, and the callback must then find a live promise and
  // counter.
  auto promise = std::make_shared<std::promise<std::pair<Result<std::string>, std::thread::id>>>();
  auto future = promise->get_future();
  auto calls = std::make_shared<std::atomic<int>>(0);
  answer.handled = invoke_handler(app, name, args, [promise, calls](Result<std::string> r) {
    // fetch_add gives the count before the increment, so only the first answer sees 0 and fills
    // the promise. A second set_value would throw on the answering thread; here a repeat just
    // raises the count, which is checked at the end.
    if (calls->fetch_add(1) == 0) promise->set_value({std::move(r), std::this_thread::get_id()});
  });
  if (!answer.handled) {
    EXPECT_EQ(calls->load(), 0) << name << " answered although not handled";
    return answer;
  }
  // A wait of zero only polls. A body that ran inside invoke_handler has answered by now, so this
  // is true for it without fail; for a body on another thread it can come out either way.
  answer.answered_before_return = future.wait_for(0s) == std::future_status::ready;
  if (future.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << name << " never answered";
    return answer;
  }
  auto [result, thread] = future.get();
  answer.result = std::move(result);
  answer.answered_on = thread;
  EXPECT_EQ(calls->load(), 1) << name << " answered more than once";
  return answer;
}

// Goes through text, so the tests get a plain json value whatever JSON type relay_config_json
// builds.
json config_json() {
  return json::parse(relay_config_json(RelayConfig{}).dump());
}

// Five characters of prefix and 43 of filler, 48 in all. The commands that take a pairing id share
// it.
const std::string kPairingId = "pair_" + std::string(43, 'a');
const std::string kToken(43, 't');

// One row of the contract. main_thread means the answer comes on the calling thread before
// invoke_handler returns, takes_async_lock that the body waits for the state's async lock, and
// needs_state that the command is refused while the handle has no state. No row sets both of the
// first two.
struct Command {
  std::string name;
  json args;
  bool main_thread;
  bool takes_async_lock;
  bool needs_state;
};

// Every command with arguments its reader accepts.
std::vector<Command> all_commands() {
  // The default record can be read but does not pass validation. That is enough for this table,
  // because a refusal with a code still shows that the body was reached.
  const json config = config_json();
  // Members inside an input object are spelled in snake_case, while arguments given directly, such
  // as pairingId and serverUrl further down, are in camelCase. The readers tell the two apart, so
  // keep each spelling where it is.
  const json start_input = {{"server_url", "https://a.example"},
                            {"expected_device_id", "dev_1"},
                            {"pairing_id", kPairingId},
                            {"protocol", "SPAKE2-P256-SHA256-HKDF-HMAC"},
                            {"initiator_share", std::string(87, 's')}};
  const json complete_browser_input = {{"server_url", "https://a.example"},
                                       {"expected_device_id", "dev_1"},
                                       {"e2ee_key", kToken},
                                       {"pairing_id", kPairingId},
                                       {"browser_id", "web_1"},
                                       {"desktop_confirm", kToken}};
  const json complete_pairing_input = {{"server_url", "https://a.example"},
                                       {"expected_device_id", "dev_1"},
                                       {"device_id", "dev_2"},
                                       {"browser_id", "web_1"},
                                       {"device_token", kToken},
                                       {"e2ee_key", kToken}};
  const json login_input = {{"server_url", "https://a.example"},
                            {"expected_device_id", "dev_1"},
                            {"device_id", "dev_2"},
                            {"device_token", kToken},
                            {"account_email", "a@b.example"}};
  // The order of the rows counts. Tests run them one after another on the same state, so a row
  // meets what earlier rows left behind, and the queueing test expects the locking commands to
  // finish in just this order. A null in place of the arguments stands for a command that takes
  // none.
  return {
      {"get_bootstrap", json::object(), false, false, true},
      {"save_settings", {{"input", {{"config", config}}}}, false, true, true},
      {"validate_config", {{"config", config}}, true, false, false},
      {"set_ui_language", {{"language", "fr"}}, false, true, true},
      {"set_update_available", {{"available", true}}, false, false, true},
      {"set_launch_at_login", {{"enabled", true}}, true, false, false},
      {"get_keep_awake_status", nullptr, true, false, false},
      {"set_prevent_automatic_lock", {{"enabled", false}}, false, false, false},
      {"show_main_window", json::object(), true, false, false},
      {"open_public_page", {{"destination", "privacy"}, {"language", "en"}}, true, false, true},
      {"open_relay_web", json::object(), true, false, true},
      {"open_pairing_page", {{"pairingId", kPairingId}}, true, false, true},
      {"open_desktop_login_page", {{"requestId", "dlogin_x"}}, true, false, true},
      {"open_file_access_settings", json::object(), true, false, false},
      {"start_relay", json::object(), false, false, true},
      {"stop_relay", json::object(), false, false, true},
      {"get_relay_snapshot", json::object(), true, false, true},
      {"get_exit_diagnostic_report", json::object(), false, false, true},
      {"feedback_request", {{"action", "info"}, {"submission", nullptr}}, false, false, true},
      {"clear_secret", {{"kind", "device_token"}}, false, true, true},
      {"logout", json::object(), false, true, true},
      {"probe_instance", {{"serverUrl", "https://a.example"}}, false, false, true},
      {"switch_instance",
       {{"serverUrl", "https://b.example"},
        {"previousServerUrl", "https://a.example"},
        {"confirmed", true}},
       false,
       true,
       true},
      {"complete_pairing", {{"input", complete_pairing_input}}, false, true, true},
      {"complete_desktop_login", {{"input", login_input}}, false, true, true},
      {"abandon_desktop_login",
       {{"deviceToken", kToken}, {"serverUrl", "https://a.example"}},
       false,
       true,
       true},
      {"start_browser_pairing", {{"input", start_input}}, false, true, true},
      {"cancel_browser_pairing",
       {{"pairingId", kPairingId}, {"serverUrl", "https://a.example"}},
       false,
       true,
       true},
      {"complete_browser_pairing", {{"input", complete_browser_input}}, false, true, true},
      {"list_browser_authorizations", json::object(), false, false, true},
      {"revoke_browser_authorization", {{"browserId", "web_1"}}, false, true, true},
      {"get_agent_availability", json::object(), false, false, true},
      {"install_agent", {{"provider", "kimi"}}, false, false, true},
      {"open_agent_login", {{"provider", "claude"}}, true, false, false},
      {"select_workspace", {{"current", ""}, {"language", "en"}}, false, false, true},
      {"request_workspace_access", json::object(), false, false, true},
      {"retry_file_access", json::object(), false, false, true},
  };
}

// rfind with start 0 can match only at the very beginning, so this is a prefix test:
// "quellora:window_failed" gives 0 and passes, while a text that has the prefix further in, or not
// at all, gives npos and fails.
bool is_body_answer(const Result<std::string>& r) {
  // Bodies answer a value or "quellora:<code>"; the router's own refusals carry no code.
  return r.ok() || r.error_text().rfind("quellora:", 0) == 0;
}

// Shared set-up for the router tests. The environment and the vault belong to the whole process,
// so each test points them at its own folder before the first command runs.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bodies read and write the settings and the vault: keep them in a folder of their own.
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp_ / "state").c_str(), 1);
    setenv("TAMBRIX_TEST_MODE", "1", 1);
    setenv("TAMBRIX_CONFIG_PATH", (tmp_ / "config" / "config.json").c_str(), 1);
    setenv("TAMBRIX_SECRET_VAULT_DIR", (tmp_ / "vault").c_str(), 1);
    std::filesystem::create_directories(tmp_ / "home");
    std::filesystem::create_directories(tmp_ / "config");
    // install_agent must never run a real installer here, nor open_agent_login a real
    // terminal: curl, npm and the terminal fail at once.
    std::filesystem::create_directories(tmp_ / "bin");
    // The stubs only help if the search finds them first and can run them, hence the execute
    // permission set below and the place at the front of PATH. A stub without that permission
    // would be passed over for the real tool.
    for (const char* tool : {"curl", "npm", "x-terminal-emulator"}) {
      std::ofstream(tmp_ / "bin" / tool) << "#!/bin/sh\nexit 1\n";
      std::filesystem::permissions(tmp_ / "bin" / tool, std::filesystem::perms::owner_all);
    }
    // Kept so that TearDown can put it back. If PATH was unset, nothing is saved and the stubs are
    // followed by /usr/bin:/bin instead.
    if (const char* path = getenv("PATH"); path && !saved_path_) saved_path_ = path;
    setenv("PATH", ((tmp_ / "bin").string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(),
           1);
    app_.set_app_data_dir(tmp_ / "data");
    app_.set_diagnostics_dir(tmp_ / "logs");
    // The vault is reached without a handle and so is shared by the process. Resetting it here and
    // again in TearDown keeps a test from working on one that was opened for another test's
    // folder.
    reset_secret_vault_for_testing();
    // Tasks left by an earlier test would confuse the counts below.
    ASSERT_TRUE(wait_until([] { return task_workers().unfinished_count() == 0; }));
  }
  void TearDown() override {
    // Must come first: a worker still busy could use the vault or the temporary folder while they
    // are being taken away. It is an EXPECT, so the rest of the clean-up runs even when the wait
    // fails.
    EXPECT_TRUE(wait_until([] { return task_workers().unfinished_count() == 0; }));
    reset_secret_vault_for_testing();
    if (saved_path_) setenv("PATH", saved_path_->c_str(), 1);
  }

  testing::TempDir tmp_;
  std::optional<std::string> saved_path_;
  // Declared before app_, which is built from it; members are initialised in the order of
  // declaration.
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(RelayConfig{}, 0);
  FakeAppHandle app_{state_};
};

// Checks the table itself and calls no command. A new or changed row has to be matched here, which
// keeps a command from changing its thread or its locking unnoticed.
TEST_F(RouterTest, TheContractHasThirtySevenCommandsElevenOnTheMainThreadTwelveLocking) {
  const auto commands = all_commands();
  EXPECT_EQ(commands.size(), 37u);
  int main_thread = 0, locking = 0;
  for (const auto& c : commands) {
    // A bool adds as 0 or 1, so the sums count the rows with the flag set.
    main_thread += c.main_thread;
    locking += c.takes_async_lock;
  }
  EXPECT_EQ(main_thread, 11);
  EXPECT_EQ(locking, 12);
}

// Success is not asked for: a body may well fail in this bare environment, and a failure with a
// code counts as reached. What must not appear is a refusal by the router, since the arguments in
// the table are acceptable and the state is there.
TEST_F(RouterTest, EveryCommandReachesItsBodyOnItsThread) {
  const auto caller = std::this_thread::get_id();
  for (const auto& c : all_commands()) {
    SCOPED_TRACE(c.name);
    Answer a = call(app_, c.name, c.args);
    ASSERT_TRUE(a.handled);
    ASSERT_TRUE(a.result.has_value());
    EXPECT_TRUE(is_body_answer(*a.result)) << a.result->error_text();
    if (c.main_thread) {
      EXPECT_TRUE(a.answered_before_return);
      EXPECT_EQ(a.answered_on, caller);
    } else {
      // Whether the answer came before the return is left unchecked here, because a quick worker
      // can finish before the caller looks.
      EXPECT_NE(a.answered_on, caller);
    }
  }
}

// Names are compared whole, with no trimming, case folding or prefix match: "logou" is too short,
// "logoutx" too long and "logout " has a space. For each of them call also checks that the
// callback was left alone.
TEST_F(RouterTest, OnlyExactNamesAreHandled) {
  for (const std::string name :
       {"Logout", "logout ", " logout", "LOGOUT", "", "logou", "logoutx", "get_bootstrap\n",
        "restart", "exit", "plugin:process|restart", "get_relay_snapshot2"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(app_, name, json::object()).handled);
  }
  // A name with an embedded NUL is not the name before it.
  EXPECT_FALSE(call(app_, std::string_view("logout\0", 7), json::object()).handled);
}

// Arguments that the command's reader must refuse, with the argument that the error has to name.
// For a fault inside an input object that is the outer argument: {"input": {"config": 5}} is
// reported as `input`, not as `config`.
struct BadArgs {
  std::string command;
  json args;
  std::string key;
};

// Covers missing arguments, null in place of the whole object, wrong types, misspelled keys and
// unknown values. Nothing is converted on the way: 1 is no boolean for enabled, and "Codex" or
// "Device_token" fail on their capital letter alone.
TEST_F(RouterTest, ArgumentErrorsNameTheArgumentAndCarryNoCode) {
  const std::vector<BadArgs> cases = {
      {"set_ui_language", json::object(), "language"},
      {"set_ui_language", {{"language", 3}}, "language"},
      {"set_ui_language", nullptr, "language"},
      {"set_update_available", {{"available", "yes"}}, "available"},
      {"set_launch_at_login", {{"enabled", 1}}, "enabled"},
      {"set_prevent_automatic_lock", json::object(), "enabled"},
      {"validate_config", json::object(), "config"},
      {"validate_config", {{"config", "text"}}, "config"},
      {"save_settings", json::object(), "input"},
      {"save_settings", {{"input", {{"other", 1}}}}, "input"},
      {"save_settings", {{"input", {{"config", 5}}}}, "input"},
      {"open_public_page", {{"destination", "terms"}}, "language"},
      {"open_pairing_page", {{"pairing_id", kPairingId}}, "pairingId"},
      {"open_desktop_login_page", json::object(), "requestId"},
      {"feedback_request", {{"action", "info"}, {"submission", 7}}, "submission"},
      {"feedback_request", {{"submission", "x"}}, "action"},
      {"clear_secret", {{"kind", "Device_token"}}, "kind"},
      {"clear_secret", {{"kind", "quellora:credential_access_failed"}}, "kind"},
      {"probe_instance", json::object(), "serverUrl"},
      {"switch_instance",
       {{"serverUrl", "https://b.example"}, {"previousServerUrl", "https://a.example"}},
       "confirmed"},
      {"complete_pairing", {{"input", {{"server_url", "x"}}}}, "input"},
      {"complete_desktop_login", {{"input", json::array()}}, "input"},
      {"abandon_desktop_login", {{"deviceToken", kToken}}, "serverUrl"},
      {"start_browser_pairing", {{"input", 1}}, "input"},
      {"cancel_browser_pairing", {{"serverUrl", "x"}}, "pairingId"},
      {"complete_browser_pairing", json::object(), "input"},
      {"revoke_browser_authorization", {{"browserId", nullptr}}, "browserId"},
      {"install_agent", {{"provider", "Codex"}}, "provider"},
      {"open_agent_login", {{"provider", "gemini"}}, "provider"},
      {"select_workspace", {{"language", "en"}}, "current"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Answer a = call(app_, c.command, c.args);
    ASSERT_TRUE(a.handled);
    ASSERT_TRUE(a.result.has_value());
    ASSERT_FALSE(a.result->ok());
    const std::string& text = a.result->error_text();
    EXPECT_THAT(text, HasSubstr("`" + c.key + "`"));
    EXPECT_THAT(text, HasSubstr(c.command));
    // Callers tell a body's failure by its code, so an argument error must contain none, not even
    // by quoting its input. The clear_secret row whose value itself starts with the prefix tests
    // exactly that.
    EXPECT_THAT(text, Not(HasSubstr("quellora:")));
  }
}

TEST_F(RouterTest, ArgumentErrorsQuoteAShortPrintableValue) {
  // The value is 14 characters followed by 100000 more. The message has to show the carriage
  // return and the line feed as \x0D and \x0A, which keeps it on one line, and has to cut the
  // value short, since the whole text must stay below 300 characters.
  const std::string kind = "device_token\r\n" + std::string(100000, 'y');
  Answer a = call(app_, "clear_secret", {{"kind", kind}});
  ASSERT_TRUE(a.result.has_value());
  ASSERT_FALSE(a.result->ok());
  const std::string& text = a.result->error_text();
  EXPECT_THAT(text, HasSubstr("`device_token\\x0D\\x0Ayyy"));
  EXPECT_THAT(text, Not(HasSubstr("\n")));
  EXPECT_LT(text.size(), 300u);
}

TEST_F(RouterTest, WithoutTheStateOnlyStatelessCommandsReachTheirBodies) {
  FakeAppHandle early;  // the start-up sequence has not managed the state yet
  early.set_app_data_dir(tmp_ / "data");
  for (const auto& c : all_commands()) {
    SCOPED_TRACE(c.name);
    Answer a = call(early, c.name, c.args);
    ASSERT_TRUE(a.result.has_value());
    // The arguments are valid, so the absent state is the only ground for refusal. It is reported
    // like a bad argument, with `state` and the command's name and without a code.
    if (c.needs_state) {
      ASSERT_FALSE(a.result->ok());
      EXPECT_THAT(a.result->error_text(), HasSubstr("`state`"));
      EXPECT_THAT(a.result->error_text(), HasSubstr(c.name));
      EXPECT_THAT(a.result->error_text(), Not(HasSubstr("quellora:")));
    } else {
      EXPECT_TRUE(is_body_answer(*a.result));
    }
  }
}

// The sign-in needs no shared state. Before the start-up manages it, its provider is read
// first, so a wrong one gets the argument error; a right one starts the program that the
// settings on disk name, and reading them writes nothing.
TEST_F(RouterTest, WithoutTheStateTheSignInReadsItsProviderAndTheSettingsOnDisk) {
  testing::TerminalAppHandle early;
  early.set_app_data_dir(tmp_ / "data");
  const auto settings = tmp_ / "config" / "config.json";

  // Shows the order of the checks: with both a wrong provider and no state, the error names the
  // provider.
  Answer refused = call(early, "open_agent_login", {{"provider", "gemini"}});
  ASSERT_TRUE(refused.result.has_value());
  ASSERT_FALSE(refused.result->ok());
  EXPECT_THAT(refused.result->error_text(), HasSubstr("`provider`"));
  EXPECT_THAT(refused.result->error_text(), Not(HasSubstr("`state`")));

  // No settings yet: none are made for the look-up.
  Answer without_settings = call(early, "open_agent_login", {{"provider", "claude"}});
  ASSERT_TRUE(without_settings.result.has_value());
  EXPECT_TRUE(is_body_answer(*without_settings.result)) << without_settings.result->error_text();
  EXPECT_FALSE(std::filesystem::exists(settings));

  // Settings that name a program outside every search folder.
  const auto program = tmp_ / "elsewhere" / "claude-program";
  // No search through PATH leads to this folder, so the program can only be found through
  // claude_bin in the saved settings.
  testing::write_program(program, "exit 0\n");
  const auto record = tmp_ / "terminal-args";
  // Goes into the folder at the front of PATH, so this terminal is found before any real one and
  // notes down the arguments it gets.
  testing::write_recording_terminal(tmp_ / "bin", record);
  const SettingsFolders folders{tmp_ / "home", tmp_ / "data"};
  auto config = default_relay_config(folders);
  ASSERT_TRUE(config.ok()) << config.error_text();
  std::filesystem::create_directories(config->workspace);
  config->claude_bin = program.string();
  ASSERT_TRUE(save_config(folders, *config).ok());
  const std::string saved = testing::read_file(settings);

  Answer started = call(early, "open_agent_login", {{"provider", "claude"}});
  ASSERT_TRUE(started.result.has_value());
  ASSERT_TRUE(started.result->ok()) << started.result->error_text();
  // The first star opens the optional and the second the Result; the answer is the JSON text null,
  // not an empty value.
  EXPECT_EQ(**started.result, "null");
  // The answer does not wait for the terminal, so its record may appear only later.
  ASSERT_TRUE(testing::wait_for_file(record));
  EXPECT_EQ(testing::read_lines(record),
            (std::vector<std::string>{"-e", program.string(), "auth", "login"}));
  EXPECT_EQ(testing::read_file(settings), saved);
}

TEST_F(RouterTest, AnArgumentErrorDoesNotWaitForTheAsyncLock) {
  // Held until the end of the test. If the arguments were read only after the lock was taken, the
  // call below would get no answer and fail when its wait runs out.
  auto held = state_->async_lock().acquire();
  Answer a = call(app_, "set_ui_language", json::object());
  ASSERT_TRUE(a.result.has_value());
  EXPECT_THAT(a.result->error_text(), HasSubstr("`language`"));
}

// An instance switch that can never go ahead is refused before it waits for the lock.
TEST_F(RouterTest, AnUnconfirmedOrRefusedSwitchDoesNotWaitForTheAsyncLock) {
  auto held = state_->async_lock().acquire();
  // One switch lacks the confirmation and the other is confirmed but has an ftp address. Each is
  // refused with its own code while the lock is held elsewhere.
  const std::pair<json, const char*> cases[] = {
      {{{"serverUrl", "https://b.example"},
        {"previousServerUrl", "https://a.example"},
        {"confirmed", false}},
       "quellora:settings_invalid"},
      {{{"serverUrl", "ftp://b.example"},
        {"previousServerUrl", "https://a.example"},
        {"confirmed", true}},
       "quellora:server_https_required"},
  };
  for (const auto& [args, error] : cases) {
    Answer a = call(app_, "switch_instance", args);
    ASSERT_TRUE(a.result.has_value());
    EXPECT_EQ(a.result->error_text(), error);
  }
  // The refused switches must not leave an entry in the queue either.
  EXPECT_EQ(state_->async_lock().waiting(), 0u);
}

// Holds the lock, lets the twelve commands queue one at a time, then releases it and compares the
// order of the answers with the order of asking. The results themselves are ignored, since a
// failed body has also had its turn.
TEST_F(RouterTest, TheLockingCommandsWaitForTheLockAndRunInTheOrderTheyAsked) {
  std::vector<Command> locking;
  for (auto& c : all_commands())
    if (c.takes_async_lock) locking.push_back(c);
  ASSERT_EQ(locking.size(), 12u);

  std::mutex mutex;
  std::vector<std::string> order;
  std::condition_variable answered;
  // Kept in an optional so that reset() can give the permit back in the middle of the test.
  std::optional<AsyncLock::Permit> held(state_->async_lock().acquire());
  for (std::size_t i = 0; i < locking.size(); ++i) {
    const std::string name = locking[i].name;
    // The name is copied into the callback because the loop's own string is gone by the time the
    // answer comes.
    ASSERT_TRUE(invoke_handler(app_, name, locking[i].args, [&, name](Result<std::string>) {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(name);
      answered.notify_all();
    }));
    // Let this one queue up at the lock before the next one asks.
    ASSERT_TRUE(wait_until([&] { return state_->async_lock().waiting() == i + 1; }));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(order.empty()) << "a locking command ran while the lock was held";
  }
  // A command without the lock is not held up meanwhile.
  Answer free = call(app_, "get_bootstrap", json::object());
  // This answer arrives while all twelve still wait, so the queue holds up only the commands that
  // need the lock.
  EXPECT_TRUE(free.result.has_value());

  held.reset();
  std::unique_lock<std::mutex> lock(mutex);
  // The size is tested under the mutex before each sleep, so answers that came in before this line
  // are not missed.
  ASSERT_TRUE(answered.wait_for(lock, 30s, [&] { return order.size() == locking.size(); }));
  for (std::size_t i = 0; i < locking.size(); ++i) EXPECT_EQ(order[i], locking[i].name);
}

// A waiting command must be parked at the lock and not sit on a worker thread. Otherwise a long
// queue could use up the workers, and commands without the lock would stall as well.
TEST_F(RouterTest, QueuedLockingCommandsHoldNoWorkerWhileALockFreeOneAnswers) {
  constexpr std::size_t kQueued = 1000;
  // Shared with the answers, which may outlive an early return of this test.
  struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    // One counter for each call, by its index, so a call answered twice can be told from two calls
    // answered once.
    std::vector<int> per_call = std::vector<int>(kQueued, 0);
    std::size_t count = 0;
  };
  auto answers = std::make_shared<Answers>();
  std::optional<AsyncLock::Permit> held(state_->async_lock().acquire());
  for (std::size_t i = 0; i < kQueued; ++i) {
    ASSERT_TRUE(invoke_handler(app_, "set_ui_language", {{"language", "fr"}},
                               [answers, i](Result<std::string>) {
                                 std::lock_guard<std::mutex> lock(answers->mutex);
                                 ++answers->per_call[i];
                                 ++answers->count;
                                 answers->cv.notify_all();
                               }));
  }
  // All of them wait at the lock, and none of them keeps a worker meanwhile.
  ASSERT_TRUE(wait_until([&] { return state_->async_lock().waiting() == kQueued; }));
  // The 1000 calls are still unanswered at this point, yet no task counts as unfinished: waiting
  // at the lock takes up no worker.
  ASSERT_TRUE(wait_until([] { return task_workers().unfinished_count() == 0; }));

  Answer free = call(app_, "get_bootstrap", json::object());
  ASSERT_TRUE(free.result.has_value());
  EXPECT_TRUE(free.result->ok()) << free.result->error_text();
  // The lock-free command neither joined the queue nor let anyone through.
  EXPECT_EQ(state_->async_lock().waiting(), kQueued);
  {
    std::lock_guard<std::mutex> lock(answers->mutex);
    EXPECT_EQ(answers->count, 0u) << "a locking command ran while the lock was held";
  }

  held.reset();
  std::unique_lock<std::mutex> lock(answers->mutex);
  ASSERT_TRUE(answers->cv.wait_for(lock, 60s, [&] { return answers->count == kQueued; }));
  // The total alone could mislead: if one call had answered twice and another not at all, it would
  // still reach 1000, but only 998 counters would be exactly 1.
  EXPECT_EQ(std::count(answers->per_call.begin(), answers->per_call.end(), 1),
            static_cast<long>(kQueued));
}

// The other side of the queueing test: the 25 remaining rows must all reach their bodies while the
// lock is taken.
TEST_F(RouterTest, CommandsOutsideTheTwelveNeverWaitForTheAsyncLock) {
  // Held for the whole test: a command that wrongly took it would never answer.
  auto held = state_->async_lock().acquire();
  for (const auto& c : all_commands()) {
    if (c.takes_async_lock) continue;
    SCOPED_TRACE(c.name);
    Answer a = call(app_, c.name, c.args);
    ASSERT_TRUE(a.result.has_value());
    EXPECT_TRUE(is_body_answer(*a.result)) << a.result->error_text();
  }
  EXPECT_EQ(state_->async_lock().waiting(), 0u);
}

TEST_F(RouterTest, ValidateConfigAnswersNullOrTheFirstFailingCode) {
  Answer bad = call(app_, "validate_config", {{"config", config_json()}});
  ASSERT_TRUE(bad.result.has_value());
  ASSERT_FALSE(bad.result->ok());  // an empty record does not validate
  EXPECT_EQ(bad.result->error_text().rfind("quellora:", 0), 0u);
}

TEST_F(RouterTest, ShowMainWindowAnswersNullOrWindowFailed) {
  Answer shown = call(app_, "show_main_window", nullptr);
  ASSERT_TRUE(shown.result.has_value() && shown.result->ok());
  EXPECT_EQ(shown.result->value(), "null");

  // The desktop's message is made up to differ from every code, so the check below shows that the
  // body answers with its own code and does not pass the desktop's text on.
  app_.fail_reveal_main_window(Error{"the desktop's own words"});
  Answer failed = call(app_, "show_main_window", nullptr);
  ASSERT_TRUE(failed.result.has_value());
  EXPECT_EQ(failed.result->error_text(), "quellora:window_failed");
}

TEST_F(RouterTest, RelaySnapshotAnswersTheCurrentRecord) {
  {
    // The inner block gives the mutex back before the call. get_relay_snapshot runs on this same
    // thread, and a std::mutex still held here could not be locked there again.
    std::lock_guard<std::mutex> lock(state_->runtime_mutex);
    state_->runtime.phase = RelayPhase::connected;
    state_->runtime.pid = 4242;
  }
  Answer a = call(app_, "get_relay_snapshot", json::object());
  ASSERT_TRUE(a.result.has_value() && a.result->ok());
  const json snapshot = json::parse(a.result->value());
  EXPECT_EQ(snapshot["phase"], "connected");
  EXPECT_EQ(snapshot["pid"], 4242);
}

}  // namespace
}  // namespace quellora

namespace quellora {
namespace {

// Both commands answer with the same full record, so a caller can replace what it shows after
// clearing a secret without asking again. No secret was stored in this test, so clearing one that
// is absent must succeed too.
TEST_F(RouterTest, BootstrapAndClearSecretAnswerTheWholeRecord) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"get_bootstrap", json::object()}, {"clear_secret", {{"kind", "e2ee_key"}}}}) {
    SCOPED_TRACE(name);
    Answer a = call(app_, name, args);
    ASSERT_TRUE(a.result.has_value());
    ASSERT_TRUE(a.result->ok()) << a.result->error_text();
    const json bootstrap = json::parse(a.result->value());
    for (const char* member :
         {"config", "secrets", "relay", "launch_at_login", "version", "platform"})
      EXPECT_TRUE(bootstrap.contains(member)) << member;
  }
}

}  // namespace
}  // namespace quellora
