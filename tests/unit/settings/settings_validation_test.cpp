/*
 * Runs the checks of validate_relay_config over a table of records, each one a valid record with a
 * small change, and compares the code that comes back. The valid record and the real files behind
 * its paths come from Fixture, which the table's lambdas also use to name paths. The rows near the
 * end break two or more fields at once and so fix the order of the steps. Separate tests cover the
 * mapping of path errors to codes and the small helpers for ids and bytes.
 */
#include "core/settings/settings_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/file_util.h"
#include "support/status_text.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Marks the rows whose record must be accepted.
constexpr const char* kOk = "";
// Shared by the device id, account, browser id, language and state path rows, so this code alone
// does not tell which of those steps refused a record.
constexpr const char* kInvalid = "quellora:settings_invalid";
constexpr const char* kWorkspace = "quellora:workspace_invalid";
constexpr const char* kCodex = "quellora:codex_path_invalid";
constexpr const char* kKimi = "quellora:kimi_path_invalid";
constexpr const char* kClaude = "quellora:claude_path_invalid";

// Four characters of prefix and 32 hex digits, 36 in all. substr(0, 35) therefore leaves 31 digits
// and adding "0" makes 33. The capitals in the second half are needed by the row that compares an
// id with its lower-case twin.
const std::string kClientA = "web_0123456789abcdef0123456789ABCDEF";
const std::string kClientB = "web_fedcba9876543210fedcba9876543210";

// A folder with the things the path rules look at: a directory, a program, and links to each.
class Fixture {
 public:
  // The filesystem calls used here throw on failure, so a test never goes on with half of the
  // folder.
  Fixture() {
    fs::create_directory(dir / "work");
    write_file(dir / "codex", "#!/bin/sh\n");
    fs::create_directory_symlink(dir / "work", dir / "work-link");
    fs::create_symlink(dir / "codex", dir / "codex-link");
    // Nothing creates "missing", so the link itself exists but following it finds no file.
    fs::create_symlink(dir / "missing", dir / "dangling");
  }
  // Returns a std::string, so a row can append a NUL and more text. Such a path read as a C string
  // names an existing entry; only a check of the full length sees the rest.
  std::string path(const char* name) const { return (dir / name).string(); }

  // The baseline that the table's first row proves to be accepted. When a rule gets stricter this
  // record must follow, or unrelated rows fail with the new rule's code.
  RelayConfig valid() const {
    RelayConfig c;
    c.server_url = "https://quellora.app";
    c.device_id = "mac_0123456789abcdef";
    c.account_email = "ana@example.com";
    c.adapter = AgentAdapter::multi;
    c.default_provider = AgentProvider::kimi;
    c.workspace = path("work");
    c.codex_bin = path("codex");
    // Both stay empty on purpose: an agent without a path is accepted, even though kimi is the
    // default provider here.
    c.kimi_bin = "";
    c.claude_bin = "";
    // The "state" folder is never created. A state path has to be absolute, but neither it nor its
    // folder has to exist.
    c.state_path = path("state/relay-outbox.json");
    c.browser_ids = {kClientA, kClientB};
    c.start_relay_on_launch = true;
    c.ui_language = "fr";
    return c;
  }

  // As a member it is ready before the constructor body fills it, and the paths handed out stay
  // usable as long as the Fixture lives.
  TempDir dir;
};

// change gets the Fixture as well as the record because the path rows need names inside the
// temporary folder. It is a std::function so that lambdas with captures fit beside those without.
struct Row {
  const char* name;
  std::function<void(RelayConfig&, const Fixture&)> change;
  const char* code;
};

using testing::code_of;

// A row's code is the first failure in the order server URL, device id, account, browser ids,
// language, workspace, codex, kimi, claude, state path. Steps with the same code cannot be told
// apart by a row, so the order is proved where two codes differ.
TEST(SettingsValidation, EachStepAndFirstFailureWins) {
  Fixture fx;
  // The longest account name accepted without an "@"; one more character is refused.
  const std::string plain64(64, 'a');
  // 64 + 1 + 251 + 4 = 320 characters, the longest address accepted. The row that puts "x" in
  // front makes it 321, with a local part of 65.
  const std::string email320 = std::string(64, 'l') + "@" + std::string(251, 'd') + ".com";
  const Row rows[] = {
      {"valid record", [](RelayConfig&, const Fixture&) {}, kOk},
      // server_url
      {"url invalid", [](RelayConfig& c, const Fixture&) { c.server_url = "quellora"; },
       "quellora:server_url_invalid"},
      {"remote http", [](RelayConfig& c, const Fixture&) { c.server_url = "http://10.0.0.1"; },
       "quellora:server_https_required"},
      {"credentials", [](RelayConfig& c, const Fixture&) { c.server_url = "https://u@q.app"; },
       "quellora:server_credentials_forbidden"},
      {"query", [](RelayConfig& c, const Fixture&) { c.server_url = "https://q.app?"; },
       "quellora:server_components_forbidden"},
      {"loopback localhost",
       [](RelayConfig& c, const Fixture&) { c.server_url = "http://localhost"; }, kOk},
      {"loopback 127.0.0.1",
       [](RelayConfig& c, const Fixture&) { c.server_url = "http://127.0.0.1:1"; }, kOk},
      {"loopback 127.1", [](RelayConfig& c, const Fixture&) { c.server_url = "http://127.1"; },
       kOk},
      {"loopback [::1]", [](RelayConfig& c, const Fixture&) { c.server_url = "http://[::1]:80"; },
       kOk},
      // device_id
      {"device id 80", [](RelayConfig& c, const Fixture&) { c.device_id = std::string(80, 'x'); },
       kOk},
      {"device id 81", [](RelayConfig& c, const Fixture&) { c.device_id = std::string(81, 'x'); },
       kInvalid},
      {"device id empty", [](RelayConfig& c, const Fixture&) { c.device_id = ""; }, kInvalid},
      {"device id blank", [](RelayConfig& c, const Fixture&) { c.device_id = "mac 1"; }, kInvalid},
      {"device id slash", [](RelayConfig& c, const Fixture&) { c.device_id = "../x"; }, kInvalid},
      // account_email
      {"no account", [](RelayConfig& c, const Fixture&) { c.account_email.reset(); }, kOk},
      {"account 3", [](RelayConfig& c, const Fixture&) { c.account_email = "a.b"; }, kOk},
      {"account 2", [](RelayConfig& c, const Fixture&) { c.account_email = "ab"; }, kInvalid},
      {"account empty", [](RelayConfig& c, const Fixture&) { c.account_email = ""; }, kInvalid},
      {"account 64", [&](RelayConfig& c, const Fixture&) { c.account_email = plain64; }, kOk},
      {"account 65", [&](RelayConfig& c, const Fixture&) { c.account_email = plain64 + "a"; },
       kInvalid},
      {"email 320", [&](RelayConfig& c, const Fixture&) { c.account_email = email320; }, kOk},
      {"email 321", [&](RelayConfig& c, const Fixture&) { c.account_email = "x" + email320; },
       kInvalid},
      {"email without dot", [](RelayConfig& c, const Fixture&) { c.account_email = "a@b"; },
       kInvalid},
      {"email two @", [](RelayConfig& c, const Fixture&) { c.account_email = "a@b@c.d"; },
       kInvalid},
      // browser_ids
      {"no clients", [](RelayConfig& c, const Fixture&) { c.browser_ids.clear(); }, kOk},
      {"client prefix capitals",
       [](RelayConfig& c, const Fixture&) { c.browser_ids = {"WEB_" + kClientA.substr(4)}; },
       kInvalid},
      {"client 31 digits",
       [](RelayConfig& c, const Fixture&) { c.browser_ids = {kClientA.substr(0, 35)}; }, kInvalid},
      {"client 33 digits", [](RelayConfig& c, const Fixture&) { c.browser_ids = {kClientA + "0"}; },
       kInvalid},
      {"client twice",
       [](RelayConfig& c, const Fixture&) {
         // The repeated ids are not neighbours, so comparing each id only with the one before it
         // would miss the duplicate.
         c.browser_ids = {kClientA, kClientB, kClientA};
       },
       kInvalid},
      {"clients differing in case",
       [](RelayConfig& c, const Fixture&) {
         // The two ids differ only in the final A to F. The row expects both to be accepted, so
         // duplicates are found by exact comparison, without folding case.
         std::string lower = kClientA;
         // The id is plain ASCII, so no char passed to tolower is negative.
         for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
         c.browser_ids = {kClientA, lower};
       },
       kOk},
      // ui_language
      {"no language", [](RelayConfig& c, const Fixture&) { c.ui_language.reset(); }, kOk},
      {"language zh-CN", [](RelayConfig& c, const Fixture&) { c.ui_language = "zh-CN"; }, kOk},
      {"language case", [](RelayConfig& c, const Fixture&) { c.ui_language = "FR"; }, kInvalid},
      {"language region", [](RelayConfig& c, const Fixture&) { c.ui_language = "pt-BR"; },
       kInvalid},
      // workspace
      {"workspace link",
       [](RelayConfig& c, const Fixture& f) { c.workspace = f.path("work-link"); }, kOk},
      {"workspace relative", [](RelayConfig& c, const Fixture&) { c.workspace = "work"; },
       kWorkspace},
      {"workspace empty", [](RelayConfig& c, const Fixture&) { c.workspace = ""; }, kWorkspace},
      {"workspace missing", [](RelayConfig& c, const Fixture& f) { c.workspace = f.path("nope"); },
       kWorkspace},
      {"workspace file", [](RelayConfig& c, const Fixture& f) { c.workspace = f.path("codex"); },
       kWorkspace},
      {"workspace dangling",
       [](RelayConfig& c, const Fixture& f) { c.workspace = f.path("dangling"); }, kWorkspace},
      {"workspace NUL then garbage",
       [](RelayConfig& c, const Fixture& f) { c.workspace = f.path("work") + '\0' + "x"; },
       kWorkspace},
      // agent paths
      {"codex link", [](RelayConfig& c, const Fixture& f) { c.codex_bin = f.path("codex-link"); },
       kOk},
      {"codex empty", [](RelayConfig& c, const Fixture&) { c.codex_bin = ""; }, kOk},
      {"codex folder", [](RelayConfig& c, const Fixture& f) { c.codex_bin = f.path("work"); },
       kCodex},
      {"codex relative", [](RelayConfig& c, const Fixture&) { c.codex_bin = "bin/codex"; }, kCodex},
      {"codex missing", [](RelayConfig& c, const Fixture& f) { c.codex_bin = f.path("gone"); },
       kCodex},
      {"codex NUL",
       [](RelayConfig& c, const Fixture& f) { c.codex_bin = f.path("codex") + '\0' + "evil"; },
       kCodex},
      {"kimi folder", [](RelayConfig& c, const Fixture& f) { c.kimi_bin = f.path("work-link"); },
       kKimi},
      {"claude relative", [](RelayConfig& c, const Fixture&) { c.claude_bin = "claude"; }, kClaude},
      {"claude link", [](RelayConfig& c, const Fixture& f) { c.claude_bin = f.path("codex-link"); },
       kOk},
      // state_path
      {"state empty", [](RelayConfig& c, const Fixture&) { c.state_path = ""; }, kOk},
      {"state absolute anywhere",
       [](RelayConfig& c, const Fixture&) { c.state_path = "/no/such/folder/s.json"; }, kOk},
      {"state relative", [](RelayConfig& c, const Fixture&) { c.state_path = "s.json"; }, kInvalid},
      {"state NUL", [](RelayConfig& c, const Fixture&) { c.state_path = std::string("/s\0x", 4); },
       kInvalid},
      // First failure wins.
      {"remote http with user",
       [](RelayConfig& c, const Fixture&) { c.server_url = "http://u@example.com"; },
       "quellora:server_https_required"},
      {"url before device",
       [](RelayConfig& c, const Fixture&) {
         c.server_url = "";
         c.device_id = "";
       },
       "quellora:server_url_invalid"},
      {"query before device",
       [](RelayConfig& c, const Fixture&) {
         // A bare "#" with nothing after it already counts as a forbidden component, as the bare
         // "?" does in the query row.
         c.server_url = "https://q.app#";
         c.device_id = "";
       },
       "quellora:server_components_forbidden"},
      // Steps 5 to 9 share one code; each must still come before the working folder.
      {"account before workspace",
       [](RelayConfig& c, const Fixture&) {
         // Two characters are one below the shortest accepted account, "a.b". The empty workspace
         // would give kWorkspace, so kInvalid proves that the account was looked at first.
         c.account_email = "ab";
         c.workspace = "";
       },
       kInvalid},
      {"clients before workspace",
       [](RelayConfig& c, const Fixture&) {
         c.browser_ids = {kClientA, kClientA};
         c.workspace = "";
       },
       kInvalid},
      {"language before workspace",
       [](RelayConfig& c, const Fixture&) {
         // A well-formed language tag that is not on the accepted list.
         c.ui_language = "de";
         c.workspace = "";
       },
       kInvalid},
      {"device before workspace",
       [](RelayConfig& c, const Fixture&) {
         c.device_id = "";
         c.workspace = "";
       },
       kInvalid},
      {"workspace before codex",
       [](RelayConfig& c, const Fixture&) {
         c.workspace = "";
         c.codex_bin = "x";
       },
       kWorkspace},
      {"codex before kimi before claude",
       [](RelayConfig& c, const Fixture&) {
         // "x" is a relative path, which is wrong for all three agents, so the code names the
         // agent checked first.
         c.codex_bin = "x";
         c.kimi_bin = "x";
         c.claude_bin = "x";
       },
       kCodex},
      {"kimi before claude",
       [](RelayConfig& c, const Fixture&) {
         c.kimi_bin = "x";
         c.claude_bin = "x";
       },
       kKimi},
      {"claude before state",
       [](RelayConfig& c, const Fixture&) {
         c.claude_bin = "x";
         // On its own this relative path would give kInvalid; getting kClaude shows that the state
         // path comes after the agents.
         c.state_path = "x";
       },
       kClaude},
  };
  for (const auto& row : rows) {
    // A fresh record for each row, so no change carries over to the next.
    RelayConfig config = fx.valid();
    row.change(config, fx);
    // Taken after the change and before the call, to prove that validation only reads: nothing is
    // trimmed, resolved or filled in, for refused records too.
    const RelayConfig before = config;
    // EXPECT and not ASSERT, so one wrong row does not hide the results of those after it; the
    // name tells them apart.
    EXPECT_EQ(code_of(validate_relay_config(config)), row.code) << row.name;
    EXPECT_EQ(config, before) << row.name;
  }
}

// Blanks and tabs around the URL are ignored for the check only. A port and a path are accepted as
// well.
TEST(SettingsValidation, WhiteSpaceAroundTheOriginIsAcceptedAndKept) {
  Fixture fx;
  RelayConfig config = fx.valid();
  config.server_url = "  https://quellora.app:8443/base \t";
  EXPECT_TRUE(validate_relay_config(config).ok());
  // The stored text must stay as typed, byte for byte, so later readers of server_url have to
  // expect the blanks.
  EXPECT_EQ(config.server_url, "  https://quellora.app:8443/base \t");
}

// The path checks return a detailed text that contains the label they were given. The mappers swap
// it for a fixed code, so the details do not travel further.
TEST(SettingsValidation, PathMappersKeepOnlyTheCode) {
  Fixture fx;
  auto detailed = check_binary_path(fx.path("gone"), "codex");
  ASSERT_FALSE(detailed.ok());
  EXPECT_NE(detailed.error_text().find("codex"), std::string::npos);
  // The same failure goes through three mappers and gives three codes: the mapper picks the code,
  // not the label inside the error.
  EXPECT_EQ(codex_path_error(detailed).error_text(), kCodex);
  EXPECT_EQ(kimi_path_error(detailed).error_text(), kKimi);
  EXPECT_EQ(claude_path_error(detailed).error_text(), kClaude);
  EXPECT_EQ(workspace_error(check_workspace_dir("rel")).error_text(), kWorkspace);
  // A success has to pass through the mapper as a success.
  EXPECT_TRUE(workspace_error(check_workspace_dir(fx.path("work"))).ok());
}

TEST(SettingsValidation, BrowserIdListCheck) {
  // An empty list holds no invalid id, which agrees with the "no clients" row being accepted.
  EXPECT_FALSE(has_invalid_browser_id({}));
  EXPECT_FALSE(has_invalid_browser_id({kClientA, kClientB}));
  // The bad id, a prefix with no digits, stands second, so stopping after a valid first entry
  // would miss it.
  EXPECT_TRUE(has_invalid_browser_id({kClientA, "web_"}));
  // The explicit length 3 keeps the NUL inside the string; without it the text would end after
  // "a".
  EXPECT_TRUE(contains_byte(std::string("a\0b", 3), '\0'));
  // The terminator behind "ab" is not part of the text and must not be found.
  EXPECT_FALSE(contains_byte("ab", '\0'));
}

}  // namespace
}  // namespace quellora
