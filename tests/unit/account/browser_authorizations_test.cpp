#include "account/browser_authorizations.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "account/browser_pairing_complete.h"
#include "account/browser_pairing_start.h"
#include "account/relay_one_shot.h"
#include "client_pairing_fixture.h"
#include "support/growing_limit.h"

namespace quellora {
namespace {

using testing::kClientA;
using testing::kClientB;
using testing::kNewClient;
using Strings = std::vector<std::string>;

constexpr const char* kClientC = "web_cccccccccccccccccccccccccccccccc";

std::string entry(const std::string& id) {
  return R"({"id":")" + id +
         R"(","name":"n","client_version":"1.2","key_id":"k","created_at":)"
         R"("2026-01-01T00:00:00Z","last_seen_at":null})";
}

// Children of this process (running or not yet reaped) whose program is the Relay.
int relay_children() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces, so read from its closing parenthesis.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == "quellora-core") ++count;
  }
  return count;
}

std::string list_of(const Strings& ids) {
  std::string text = R"({"browsers":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + entry(ids[i]);
  return text + "]}";
}

TEST(AuthorizationList, Reading) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::size_t> entries;
  };
  const Case cases[] = {
      {"object form", list_of({kClientA, kClientB}), 2},
      {"array form", "[[" + entry(kClientA) + "]]\n", 1},
      {"no clients", R"({"browsers":[]})", 0},
      {"unknown members",
       R"({"x":1,"browsers":[{"id":"a","name":"n","key_id":"k",)"
       R"("created_at":"c","extra":{"y":2}}]})",
       1},
      {"browsers missing", R"({"clients":[]})", std::nullopt},
      {"browsers twice", R"({"browsers":[],"browsers":[]})", std::nullopt},
      {"an entry without key_id", R"({"browsers":[{"id":"a","name":"n","created_at":"c"}]})",
       std::nullopt},
      {"an entry with id twice",
       R"({"browsers":[{"id":"a","id":"b","name":"n","key_id":"k","created_at":"c"}]})",
       std::nullopt},
      {"a number for last_seen_at",
       R"({"browsers":[{"id":"a","name":"n","key_id":"k","created_at":"c","last_seen_at":1}]})",
       std::nullopt},
      {"more after the value", list_of({kClientA}) + " x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_browser_authorization_list(c.output);
    ASSERT_EQ(read.has_value(), c.entries.has_value());
    if (read) {
      EXPECT_EQ(read->size(), *c.entries);
    }
  }
}

TEST(AuthorizationList, AnswerHasTheSixMembersInOrder) {
  const auto read = read_browser_authorization_list(
      R"({"browsers":[{"created_at":"c","key_id":"k","name":"n","id":"a"}]})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(browser_authorizations_json(*read),
            R"([{"client_version":null,"id":"a","name":"n","key_id":"k","created_at":"c",)"
            R"("last_seen_at":null}])");
}

class Authorizations : public testing::ClientPairingTest {
 protected:
  Strings ids(const std::vector<BrowserAuthorization>& entries) {
    Strings out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  }
  Strings revoked_ids() const {
    Strings out;
    for (const auto& run : relay_runs()) {
      if (run["argv"][1] == "revoke-browser-authorization") {
        out.push_back(run["env"]["RELAY_BROWSER_ID"].get<std::string>());
      }
    }
    return out;
  }
};

// The settings' clients are kept in the Relay's order; the service's other clients are revoked.
TEST_F(Authorizations, ListingKeepsKnownClientsAndRevokesTheOthers) {
  struct Case {
    const char* name;
    Strings settings;
    Strings listed;
    int revoke_exit;
    std::optional<Strings> answer;  // none: the list fails
    Strings revoked;
    bool cleaned;
  };
  const Case cases[] = {
      {"no clients in the settings",
       {},
       {kClientB, kClientC},
       0,
       Strings{kClientB, kClientC},
       {},
       false},
      {"a stranger",
       {kClientA, kClientB},
       {kClientB, kClientC, kClientA},
       0,
       Strings{kClientB, kClientA},
       {kClientC},
       true},
      {"nothing to clean", {kClientA}, {kClientA}, 0, Strings{kClientA}, {}, false},
      {"more strangers than one listing revokes",
       {kClientA},
       {"web_s1", "web_s2", kClientA, "web_s3", "web_s4", "web_s5", "web_s6", "web_s7"},
       0,
       Strings{kClientA},
       {"web_s1", "web_s2", "web_s3", "web_s4", "web_s5"},
       true},
      {"its revocation fails",
       {kClientA},
       {kClientC, kNewClient, kClientA},
       1,
       std::nullopt,
       {kClientC},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RelayConfig config = signed_in_with(c.settings);
    script(1, "out " + list_of(c.listed) + "\nexit 0\n");
    relay_exits_with(c.revoke_exit);
    auto answer = list_browser_authorizations(app, state);
    ASSERT_EQ(answer.ok(), c.answer.has_value()) << (answer.ok() ? "" : answer.error_text());
    if (answer.ok()) {
      EXPECT_EQ(ids(*answer), *c.answer);
    } else {
      EXPECT_EQ(answer.error_text(), "quellora:browser_access_failed");
    }
    EXPECT_EQ(revoked_ids(), c.revoked);
    EXPECT_EQ(logged("quellora:browser_authorizations_cleaned"), c.cleaned);
    const auto list_run = relay_runs().at(0);
    EXPECT_EQ(list_run["argv"][1], "list-browser-authorizations");
    EXPECT_EQ(list_run["env"]["RELAY_DEVICE_TOKEN"], "tok");
    EXPECT_EQ(state->config_snapshot(), config);  // the list changes the service only
  }
}

TEST_F(Authorizations, AnUnreadableListRevokesNothing) {
  signed_in_with({kClientA});
  script(1, R"(out {"browsers":[{"id":"web_x","name":"n","created_at":"c"}]})"
            "\nexit 0\n");
  EXPECT_EQ(list_browser_authorizations(app, state).error_text(), "quellora:browser_access_failed");
  EXPECT_EQ(relay_runs().size(), 1u);
}

// The service lists a client whose pairing completed while the list was being read: it is
// known by then and must not be revoked.
TEST_F(Authorizations, AClientPairedWhileTheListIsReadIsKept) {
  const RelayConfig config = signed_in_with({kClientA});
  script(1, "wait-file paired\nout " + list_of({kClientA, kNewClient}) + "\nexit 0\n");
  script(3, "out Relay connected to x\n");
  auto listing =
      std::async(std::launch::async, [&] { return list_browser_authorizations(app, state); });
  ASSERT_TRUE(wait_for_run(1));
  {
    AsyncLock::Permit permit = state->async_lock().acquire();  // as the router holds it
    Result<Bootstrap> paired = complete_browser_pairing(app, state, completion_for(config));
    ASSERT_TRUE(paired.ok()) << paired.error_text();
    std::ofstream(relay_dir() / "paired");
  }
  auto listed = listing.get();
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  EXPECT_EQ(ids(*listed), (Strings{kClientA, kNewClient}));
  EXPECT_TRUE(revoked_ids().empty());
  EXPECT_EQ(run_actions(),
            (Strings{"list-browser-authorizations", "complete-browser-pairing", "relay"}));
}

// A service that answers revocations slowly holds other commands up by one revocation at most:
// a command waiting for the lock gets it between two revocations. Here the second revocation
// ends only once that command has run, which never happens while one permit spans them all.
TEST_F(Authorizations, ACommandWaitsForOneRevocationOnlyNotTheWholeCleanUp) {
  signed_in_with({kClientA});
  script(1, "out " + list_of({kClientA, kClientB, kClientC}) + "\nexit 0\n");
  script(2, "wait-file first-revoked\nexit 0\n");
  script(3, "wait-file other-command-ran\nexit 0\n");
  auto listing =
      std::async(std::launch::async, [&] { return list_browser_authorizations(app, state); });
  ASSERT_TRUE(wait_for_run(2));
  auto other_command = std::async(std::launch::async, [&] {
    AsyncLock::Permit permit = state->async_lock().acquire();  // as the router takes it
    std::ofstream(relay_dir() / "other-command-ran");
  });
  while (state->async_lock().waiting() == 0) std::this_thread::yield();  // queued behind it
  std::ofstream(relay_dir() / "first-revoked");
  ASSERT_EQ(other_command.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the other command waited behind the whole clean-up";
  auto listed = listing.get();
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  EXPECT_EQ(ids(*listed), (Strings{kClientA}));
  EXPECT_EQ(revoked_ids(), (Strings{kClientB, kClientC}));
}

// An account with thousands of authorized clients (strangers beside the most a computer
// pairs) has a list far longer than other answers: the list's own bound holds it.
TEST_F(Authorizations, AListOfThousandsOfClientsIsAnsweredWhole) {
  signed_in_with({});
  Strings listed;
  std::string text = R"({"browsers":[)";
  for (int n = 0; n < 3500; ++n) {
    char id[40];
    std::snprintf(id, sizeof id, "web_%032x", n);
    listed.push_back(id);
    text += std::string(n ? "," : "") + R"({"id":")" + id +
            R"(","name":"Firefox 128 on the work laptop of the design team on Linux",)"
            R"("client_version":"quellora-web 2.14.3+build.20260101.4","key_id":"key_)" +
            std::string(id + 4) +
            R"(","created_at":"2026-01-01T00:00:00.123456Z",)"
            R"("last_seen_at":"2026-01-02T12:34:56.654321Z"})";
  }
  text += "]}";
  ASSERT_GT(text.size(), kOneShotOutputMaxBytes);  // past the bound of the other actions
  script(1, "out " + text + "\nexit 0\n");
  auto answer = list_browser_authorizations(app, state);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(ids(*answer), listed);
}

// A clean-up revocation that hangs holds the async lock for the clean-up's own short limit
// only: a save queued behind it goes on then, not at the one-shot limit. The listing fails
// with the revocation's error, and the hung action is killed and reaped. The save is queued
// before the revocation starts (a command holds the lock as the listing reaches its clean-up),
// so it waits behind the revocation however slowly this test runs.
TEST_F(Authorizations, AHungCleanUpRevocationHoldsASaveUpForItsShortLimitOnly) {
  set_one_shot_time_limit_for_testing(std::chrono::minutes(10));
  const bool reached = testing::reached_within_a_growing_limit(
      std::chrono::milliseconds(500), [&](std::chrono::milliseconds limit) {
        start_over();
        const RelayConfig config = signed_in_with({kClientA});
        script(1, "out " + list_of({kClientA, kClientC}) + "\nexit 0\n");
        script(2, "touch hung\nwait-file never\n");
        set_cleanup_revocation_time_limit_for_testing(limit);
        std::optional<AsyncLock::Permit> command(state->async_lock().acquire());
        auto listing =
            std::async(std::launch::async, [&] { return list_browser_authorizations(app, state); });
        EXPECT_TRUE(testing::wait_until([&] { return state->async_lock().waiting() == 1; }));
        auto save = std::async(std::launch::async, [&] {
          AsyncLock::Permit permit = state->async_lock().acquire();  // as the router takes it
          return save_config(folders(), config);
        });
        EXPECT_TRUE(testing::wait_until([&] { return state->async_lock().waiting() == 2; }));
        command.reset();  // the revocation goes first, the save behind it
        // Far below the one-shot limit: the save went on once the clean-up's limit ended the
        // revocation.
        const bool saved_in_time =
            save.wait_for(std::chrono::minutes(3)) == std::future_status::ready;
        EXPECT_TRUE(saved_in_time) << "the save waited for the whole one-shot limit";
        auto listed = listing.get();
        EXPECT_TRUE(save.get().ok());
        EXPECT_EQ(listed.error_text(), "quellora:browser_access_failed");
        EXPECT_EQ(relay_children(), 0);  // killed and reaped
        if (!std::filesystem::exists(relay_dir() / "hung")) return false;
        EXPECT_EQ(revoked_ids(), (Strings{kClientC}));
        return true;
      });
  set_cleanup_revocation_time_limit_for_testing(kCleanupRevocationTimeLimit);
  set_one_shot_time_limit_for_testing(std::chrono::minutes(2));
  EXPECT_TRUE(reached) << "the revocation never got as far as its hang";
}

// An action that prints without end is killed once its output passes the bound, long before it
// could finish printing: the host never holds more than the bound of it.
TEST_F(Authorizations, AnActionPrintingPastItsBoundIsKilledThere) {
  signed_in_with({kClientA});
  std::string flood;
  const std::string line = "out " + std::string(256 * 1024, '[') + "\n";
  const std::size_t bound = one_shot_output_bound("list-browser-authorizations");
  for (std::size_t printed = 0; printed < 4 * bound; printed += 256 * 1024) flood += line;
  script(1, flood + "touch printed-everything\nsleep 60000\n");
  set_one_shot_time_limit_for_testing(std::chrono::seconds(30));
  auto listed = list_browser_authorizations(app, state);
  set_one_shot_time_limit_for_testing(std::chrono::minutes(2));
  EXPECT_EQ(listed.error_text(), "quellora:browser_access_failed");
  EXPECT_FALSE(std::filesystem::exists(relay_dir() / "printed-everything"));
  EXPECT_EQ(relay_children(), 0);  // killed and reaped
}

// The one-shot limit covers these actions: a hung one is killed and reaped. The window's sign-out
// and instance switch wait for a pairing's withdrawal, so its limit is theirs too.
TEST_F(Authorizations, AHungActionIsKilledAtTheLimit) {
  struct Case {
    const char* name;
    std::function<Status(const RelayConfig&)> run;
  };
  const Case cases[] = {
      {"list",
       [&](const RelayConfig&) -> Status {
         auto listed = list_browser_authorizations(app, state);
         return listed ? Status{} : Status{listed.error()};
       }},
      {"pairing withdrawal",
       [&](const RelayConfig& config) {
         return cancel_browser_pairing(app, state, testing::kPairingId, config.server_url);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RelayConfig config = signed_in_with({kClientA});
    script(1, "sleep 600000\n");
    set_one_shot_time_limit_for_testing(std::chrono::milliseconds(300));
    const auto began = std::chrono::steady_clock::now();
    const Status answer = c.run(config);
    set_one_shot_time_limit_for_testing(std::chrono::minutes(2));
    EXPECT_EQ(answer.error_text(), "quellora:browser_access_failed");
    // Killed, not waited for: the action would have run for ten minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(2));
    // A slow start (a sanitizer build) can be killed before the fake records its run.
    EXPECT_EQ(relay_children(), 0);  // killed and reaped
    for (const auto& run : relay_runs())
      EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(run["pid"].get<int>())));
  }
}

}  // namespace
}  // namespace quellora
