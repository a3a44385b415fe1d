/*
 * Checks how the sign-in state of three agents is worked out: kimi from environment variables and
 * files, claude from the output of its status command, and mcode from an exchange of JSON lines
 * with the running program. The first tests cover the helpers that judge a text or search parsed
 * data for a credential. The fixture tests then script an agent or write files under the private
 * HOME and ask again after each change. The last ones use a shell script that starts further
 * processes, to show that none is left behind.
 */
#include "agents/sign_in_probes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <toml++/toml.h>

#include "fake_agents.h"
#include "support/forked_host.h"

namespace quellora::agents {
namespace {

using quellora::testing::FakeAgents;
using quellora::testing::read_lines;
using quellora::testing::write_file;

TEST(StatusText, NegativeFormsComeFirst) {
  struct Case {
    const char* text;
    bool signed_in;
  };
  // "Not logged in" contains "logged in", so a search for the positive form alone would count it
  // as signed in. Upper and lower case are alike, but a hyphen does not stand for the space.
  const Case cases[] = {
      {"Logged in as someone@example.com", true},
      {"LOGGED IN", true},
      {"Not logged in", false},
      {"You are NOT LOGGED IN. Run claude auth login.", false},
      {"Logged out", false},
      {"", false},
      {"logged-in", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(status_text_says_signed_in(c.text), c.signed_in);
  }
}

TEST(Credentials, JsonAndTomlSearch) {
  struct Case {
    const char* json;
    bool found;
  };
  // A credential is a known key, in exactly this case, whose value is a string with more than
  // white space in it. The search goes through arrays and objects at any depth, even into an
  // object that is itself the value of a known key, as in the fifth row.
  const Case cases[] = {
      {R"({"api_key":"k"})", true},
      {R"({"a":[{"b":{"refresh_token":"r"}}]})", true},
      {R"({"access_token":"  \t "})", false},
      {R"({"api_key":1,"x":"api_key"})", false},
      {R"({"api_key":{"access_token":"t"}})", true},
      {R"({"API_KEY":"k"})", false},
      {R"(["api_key"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_has_credential(nlohmann::json::parse(c.json)), c.found);
  }
  // The TOML search keeps the same rules: it reaches an inline table within an array of tables,
  // and passes over numbers, blank strings and a key's name used as a value.
  EXPECT_TRUE(toml_has_credential(toml::parse("[[servers]]\nx = { access_token = \"t\" }\n")));
  EXPECT_FALSE(toml_has_credential(toml::parse("api_key = 5\nname = \"api_key\"\n")));
  EXPECT_FALSE(toml_has_credential(toml::parse("[auth]\napi_key = \"   \"\n")));
}

class Probes : public FakeAgents {
 protected:
  std::filesystem::path kimi_dir() const { return home() / ".kimi-code"; }
  void kimi_file(const std::string& name, const std::string& content) {
    // The name may hold a folder, as in credentials/kimi-code.json, so the parent of the full path
    // is created.
    std::filesystem::create_directories((kimi_dir() / name).parent_path());
    write_file(kimi_dir() / name, content);
  }
};

TEST_F(Probes, KimiVariablesThenCredentialsThenConfig) {
  EXPECT_FALSE(kimi_signed_in());
  // A lone space is enough in a variable, unlike in a file, where a blank string is no credential;
  // only an empty variable counts as absent.
  env.set("KIMI_API_KEY", " ");
  EXPECT_TRUE(kimi_signed_in());
  env.set("KIMI_API_KEY", "");
  EXPECT_FALSE(kimi_signed_in());
  env.set("KIMI_CODE_API_KEY", "k");
  EXPECT_TRUE(kimi_signed_in());
  env.set("KIMI_CODE_API_KEY", std::nullopt);

  kimi_file("credentials/kimi-code.json", R"({"tokens":[{"refresh_token":"r"}]})");
  EXPECT_TRUE(kimi_signed_in());
  kimi_file("credentials/kimi-code.json", R"({"access_token":"   "})");
  EXPECT_FALSE(kimi_signed_in());
  // The search walks every level: a file nested thousands deep is not read at all.
  kimi_file("credentials/kimi-code.json",
            "{\"a\":" + std::string(300000, '[') + std::string(300000, ']') + "}");
  EXPECT_FALSE(kimi_signed_in());
  // An invalid credentials file does not stop the check; a byte-order mark is allowed.
  kimi_file("credentials/kimi-code.json", "{not json");
  kimi_file("config.toml", "\xEF\xBB\xBF[provider.kimi]\napi_key = \"sk-1\"\n");
  EXPECT_TRUE(kimi_signed_in());
  // The key stands before the broken line, yet a file that does not parse as a whole yields
  // nothing.
  kimi_file("config.toml", "api_key = \"sk-1\"\n[broken");
  EXPECT_FALSE(kimi_signed_in());

  // A relative KIMI_CODE_HOME is ignored; an absolute one replaces the home folder's.
  kimi_file("config.toml", "api_key = \"sk-1\"\n");
  env.set("KIMI_CODE_HOME", "elsewhere");
  EXPECT_TRUE(kimi_signed_in());
  // This folder does not exist, and the check must not go back to the home folder, whose
  // config.toml still holds a key.
  env.set("KIMI_CODE_HOME", (root / "other").string());
  EXPECT_FALSE(kimi_signed_in());
}

TEST_F(Probes, ClaudeStatus) {
  const std::string claude = install("claude").string();
  struct Case {
    const char* name;
    std::string out, err, code;
    bool signed_in;
  };
  // With anything on standard error the output is judged as text: in the fifth row the warning
  // supplies "logged in" and outweighs the false in the JSON. The member name loggedIn has no
  // space, so it never matches as text, which is why the last row is not signed in. A non-zero
  // exit overrides whatever was printed.
  const Case cases[] = {
      {"JSON true", R"({"loggedIn": true})", "", "0", true},
      {"JSON false beats the text", R"({"loggedIn": false, "m": "Logged In"})", "", "0", false},
      {"plain text, any case", "Logged In as x", "", "0", true},
      {"negative text", "Not logged in", "", "0", false},
      {"standard error makes it text", R"({"loggedIn": false})", "warning: logged in\n", "0", true},
      {"failing status", "Logged in", "", "1", false},
      {"loggedIn not a boolean", R"({"loggedIn": "yes"})", "", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer("claude", "auth_status", "out", c.out);
    answer("claude", "auth_status", "err", c.err);
    answer("claude", "auth_status", "code", c.code);
    EXPECT_EQ(claude_signed_in(claude), c.signed_in);
  }
}

TEST_F(Probes, McodeAcpExchange) {
  const std::string mcode = install("mcode").string();
  const std::string init_ok = R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1}})"
                              "\n";
  const std::string list_ok = R"({"jsonrpc":"2.0","id":2,"result":{"sessions":[]}})"
                              "\n";
  struct Case {
    const char* name;
    std::string before, init, list;
    bool ready;
  };
  // Lines that are not JSON, have no id or have another id, such as 7, are skipped until the reply
  // with id 1 comes. After that the protocol version must be 1, the id a whole number and not 1.0,
  // and the sessions an array, though an empty one will do.
  const Case cases[] = {
      {"notification first, then the replies",
       "log line\n{\"jsonrpc\":\"2.0\",\"method\":\"note\"}\n{\"id\":7}\n", init_ok, list_ok, true},
      {"protocol version 2", "",
       R"({"id":1,"result":{"protocolVersion":2}})"
       "\n",
       list_ok, false},
      {"id written with a fraction", "",
       R"({"id":1.0,"result":{"protocolVersion":1}})"
       "\n",
       list_ok, false},
      {"sessions not an array", "", init_ok,
       R"({"id":2,"result":{"sessions":{}}})"
       "\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(script_dir() / "mcode" / "acp.received");
    answer("mcode", "acp", "before", c.before);
    answer("mcode", "acp", "init", c.init);
    answer("mcode", "acp", "list", c.list);
    EXPECT_EQ(mcode_acp_ready(mcode), c.ready);
  }
  // The exact lines of the last run that got as far as the session list.
  answer("mcode", "acp", "before", "");
  answer("mcode", "acp", "init", init_ok);
  answer("mcode", "acp", "list", list_ok);
  // Without this the file could still hold requests from the rows above, and the comparison below
  // expects exactly two lines.
  std::filesystem::remove(script_dir() / "mcode" / "acp.received");
  ASSERT_TRUE(mcode_acp_ready(mcode));
  // The requests are compared as text, with their keys in sorted order, so any change to the
  // client name or version that is sent must be made here as well.
  EXPECT_EQ(
      read_lines(script_dir() / "mcode" / "acp.received"),
      (std::vector<std::string>{
          R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{},"clientInfo":{"name":"quellora-readiness","version":"0.3.32"},"protocolVersion":1}})",
          R"({"id":2,"jsonrpc":"2.0","method":"session/list","params":{}})"}));
}

TEST_F(Probes, SilentMcodeIsKilledAtTheLimit) {
  const std::string mcode = install("mcode").string();
  const auto start = std::chrono::steady_clock::now();
  // No acp answer was scripted, so the reply to the first request never comes and only the time
  // limit can end the check.
  EXPECT_FALSE(mcode_acp_ready(mcode));
  // Killed, not waited for: the silent mcode would have stayed for ten minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
}

// An mcode that starts a program in the background and one in the foreground (which writes
// the session list) records the three pids. Every pid it recorded must be gone once the check
// has its answer, and once the process that ran the check is killed in the middle of it.
class McodeTree : public Probes {
 protected:
  std::string plant() {
    const auto program = bin() / "mcode";
    // The pids are recorded in a fixed order: the script itself, the background sleep, then the
    // foreground shell, whose pid stays the same through exec. PATH is set because the fixture's
    // own holds only the bin folder, without sleep or cat. If mcode.init exists, the script reads
    // a request, answers with that file and reads the second request; otherwise it stays silent.
    write_file(program,
               "#!/bin/sh\n"
               "PATH=/usr/bin:/bin\n"
               "echo $$ >> \"$0.pids\"\n"
               "sleep 600 &\n"
               "echo $! >> \"$0.pids\"\n"
               "if [ -f \"$0.init\" ]; then IFS= read -r l; cat \"$0.init\"; IFS= read -r l; fi\n"
               "sh -c 'echo $$ >> \"$1\"; [ -f \"$2\" ] && cat \"$2\"; exec sleep 600' - "
               "\"$0.pids\" \"$0.list\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program.string();
  }
  std::vector<pid_t> recorded() const {
    std::vector<pid_t> pids;
    // An empty line is skipped because std::stoi would throw on it.
    for (const std::string& line : read_lines(bin() / "mcode.pids"))
      if (!line.empty()) pids.push_back(std::stoi(line));
    return pids;
  }
  void expect_all_gone() const {
    for (const pid_t pid : recorded()) {
      // A killed process may take a moment to disappear, so each one is waited for before it is
      // judged.
      quellora::testing::wait_gone(pid);
      EXPECT_FALSE(quellora::testing::process_alive(pid)) << pid;
    }
  }
};

TEST_F(McodeTree, NothingItStartedOutlivesTheAnswer) {
  struct Case {
    const char* name;
    const char* init;
    bool ready;
  };
  const Case cases[] = {
      {"ready", R"({"id":1,"result":{"protocolVersion":1}})", true},
      {"refused at the first reply", R"({"id":1,"result":{"protocolVersion":2}})", false},
  };
  const std::string mcode = plant();
  write_file(bin() / "mcode.list", R"({"id":2,"result":{"sessions":[]}})"
                                   "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(bin() / "mcode.pids");
    write_file(bin() / "mcode.init", std::string(c.init) + "\n");
    EXPECT_EQ(mcode_acp_ready(mcode), c.ready);
    // Two pids are certain, since both are written before the first reply; after a refusal the
    // script may be killed before the third. The count also keeps the next check from passing on
    // an empty list.
    EXPECT_GE(recorded().size(), 2u);
    expect_all_gone();
  }
}

TEST_F(McodeTree, NothingItStartedOutlivesAKilledHost) {
  const std::string mcode = plant();  // says nothing: the check waits for its first reply
  const quellora::testing::ForkedHost forked = quellora::testing::fork_host(
      [mcode]() -> std::vector<pid_t> {
        // Still waiting for the reply when the host is killed.
        static std::thread check([mcode] { (void)mcode_acp_ready(mcode); });
        // Returns while the check is still running. The thread is static because destroying a
        // joinable std::thread at the end of this function would terminate the process.
        return {};
      },
      false);
  ASSERT_GE(forked.host, 0);
  // Killed once mcode's three processes run and its group's guard has joined them: a kill
  // before the guard is in place is the instant the guard cannot cover.
  const auto guarded = [this] {
    // The first pid is the script's own, used here as the number of its process group. A member of
    // that group that the script did not record is taken to be the guard.
    const std::vector<pid_t> pids = recorded();
    if (pids.size() < 3) return false;
    for (const pid_t member : quellora::testing::group_members(pids[0]))
      if (std::find(pids.begin(), pids.end(), member) == pids.end()) return true;
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!guarded() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(guarded()) << "no guard joined mcode's group";
  quellora::testing::kill_host(forked);
  // Exactly three this time: guarded() is true only after the third pid was written, and the
  // script records no more than that.
  ASSERT_EQ(recorded().size(), 3u);
  expect_all_gone();
}

}  // namespace
}  // namespace quellora::agents
