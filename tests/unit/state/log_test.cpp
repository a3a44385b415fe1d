// The log filter decides what the window may ever see, so its cases are spelled out in full.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>

#include "core/relay_config.h"
#include "core/state/app_state.h"
#include "core/state/log_sanitizer.h"
#include "core/state/push_log.h"

namespace quellora {
namespace {

// What any text outside the list turns into. It is on the list itself, so filtering a text twice
// gives the same result as filtering it once.
constexpr const char* kHidden = "quellora:diagnostic_hidden";

struct FilterCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Three outcomes are possible: a listed code with the white space around it removed, the hidden
// code, or an empty text when nothing but white space came in. Matching is exact after the
// trimming, so a capital, an inner blank or a full stop is enough to hide a text.
TEST(SanitizeLogMessage, Table) {
  // White space here includes Unicode blanks, which take several bytes in UTF-8. The lone byte C2
  // in the invalid case is also the first byte of U+00A0 (C2 A0), so trimming byte by byte would
  // strip it and let the code through; it has to be read as a whole character.
  const FilterCase cases[] = {
      {"allowed code", "quellora:relay_started", "quellora:relay_started"},
      {"first and last of the list", "quellora:autostart_failed", "quellora:autostart_failed"},
      {"last of the list", "quellora:workspace_picker_failed", "quellora:workspace_picker_failed"},
      {"the hidden code itself", "quellora:diagnostic_hidden", kHidden},
      {"ASCII blanks and line break trimmed", "  quellora:relay_started \n",
       "quellora:relay_started"},
      {"tab and CR trimmed", "\tquellora:signed_out\r", "quellora:signed_out"},
      {"no-break space U+00A0 trimmed", "\u00a0quellora:settings_saved\u00a0",
       "quellora:settings_saved"},
      {"ideographic space U+3000 trimmed", "\u3000quellora:relay_connected\u3000",
       "quellora:relay_connected"},
      {"line separator and NEL trimmed", "\u2028\u0085quellora:unknown\u2029", "quellora:unknown"},
      {"em space and narrow no-break space", "\u2003quellora:unknown\u202f", "quellora:unknown"},
      {"zero-width space is not white space", "\u200bquellora:unknown", kHidden},
      {"inner blank is not trimmed", "quellora: unknown", kHidden},
      {"capital after prefix", "quellora:Relay_started", kHidden},
      {"full stop after code", "quellora:relay_started.", kHidden},
      {"capital prefix", "QUELLORA:relay_started", kHidden},
      {"prefix alone", "quellora:", kHidden},
      {"code outside the list", "quellora:keep_awake_failed", kHidden},
      {"another unlisted code", "quellora:instance_probe_failed", kHidden},
      {"free text", "failed to open /home/me/.config/x", kHidden},
      {"prefix plus marker word", "quellora:relay_device_token", kHidden},
      {"authorization in mixed case", "AuThOrIzAtIoN: xyz", kHidden},
      {"password in capitals", "PASSWORD", kHidden},
      {"bearer with blank", "Bearer abc", kHidden},
      {"e2ee key marker", "RELAY_E2EE_KEY=abc", kHidden},
      {"code with a suffix", "quellora:relay_started_x", kHidden},
      {"invalid UTF-8 is not trimmed away", "\xc2quellora:unknown", kHidden},
      {"empty", "", ""},
      {"ASCII blanks only", " \t\n ", ""},
      {"Unicode blanks only", "\u00a0\u3000\u2009", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_log_message(c.input), c.expected) << c.name;
  }
}

TEST(SanitizeLogMessage, EveryAllowedCodePassesAsWritten) {
  // The page maps these codes to its own texts, so a misspelt entry silently hides one.
  const char* codes[] = {
      "autostart_failed",
      "browser_access_failed",
      "browser_authorizations_cleaned",
      "codex_path_invalid",
      "claude_path_invalid",
      "credential_access_failed",
      "desktop_login_completed",
      "kimi_path_invalid",
      "language_failed",
      "open_web_failed",
      "pairing_completed",
      "pairing_failed",
      "relay_connected",
      "relay_credentials_missing",
      "browser_pairing_required",
      "relay_exited",
      "relay_legacy_process",
      "relay_reconnecting",
      "relay_sync_degraded",
      "relay_sync_recovered",
      "relay_start_failed",
      "relay_started",
      "relay_starting",
      "relay_stop_failed",
      "relay_stopped",
      "relay_stopping",
      "relay_unauthorized",
      "server_components_forbidden",
      "server_credentials_forbidden",
      "server_https_required",
      "server_url_invalid",
      "settings_invalid",
      "settings_save_failed",
      "settings_saved",
      "sign_in_failed",
      "sign_out_failed",
      "signed_out",
      "startup_failed",
      "unknown",
      "update_failed",
      "window_failed",
      "workspace_invalid",
      "workspace_picker_failed",
      "diagnostic_hidden",
  };
  // Fails to compile when an entry is added or dropped without changing the number, so the list
  // cannot shrink unnoticed.
  static_assert(std::size(codes) == 44);
  // The checks below need a list in which no code is another one without its last letter or with
  // an s added. For relay_started they try relay_starte and relay_starteds, and both must come out
  // hidden.
  for (const char* code : codes) {
    const std::string text = std::string("quellora:") + code;
    EXPECT_EQ(sanitize_log_message(text), text);
    // A code is allowed only whole: neither a prefix of it nor a longer one passes.
    EXPECT_EQ(sanitize_log_message(text.substr(0, text.size() - 1)), kHidden) << code;
    EXPECT_EQ(sanitize_log_message(text + "s"), kHidden) << code;
  }
}

class PushLogTest : public ::testing::Test {
 protected:
  // Takes logs_mutex itself, so it must not be called by a test that already holds it: a
  // std::mutex cannot be locked twice by one thread.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> g(state->logs_mutex);
    std::vector<std::string> out;
    for (const auto& e : state->logs.entries()) out.push_back(e.message);
    return out;
  }
  // Built anew for each test, so every log starts out empty.
  std::shared_ptr<AppState> state = std::make_shared<AppState>(RelayConfig{}, 0);
};

TEST_F(PushLogTest, StoresTheFilteredTextWithLevelAndTime) {
  push_log(*state, LogLevel::info, "  quellora:relay_starting\n");
  // Free text is not dropped: the entry is kept with its level, and only the words are replaced.
  push_error_log(*state, "open /secret/path failed");
  push_log_str(*state, LogLevel::error, std::string_view("quellora:relay_start_failed"));
  // Held to the end of the test because entries is read by reference.
  std::lock_guard<std::mutex> g(state->logs_mutex);
  const auto& entries = state->logs.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message, "quellora:relay_starting");
  EXPECT_EQ(entries[0].level, LogLevel::info);
  EXPECT_EQ(entries[1].message, kHidden);
  EXPECT_EQ(entries[1].level, LogLevel::error);
  EXPECT_EQ(entries[2].message, "quellora:relay_start_failed");
  EXPECT_EQ(entries[2].level, LogLevel::error);
  // The fraction may be missing or have exactly 3, 6 or 9 digits, and UTC is written as +00:00,
  // not Z. A time ending in 00.5+00:00 would not match.
  const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  for (const auto& e : entries) EXPECT_TRUE(std::regex_match(e.timestamp, shape)) << e.timestamp;
}

TEST_F(PushLogTest, TheEightyFirstEntryEvictsTheFirstAndBlankTextsTouchNothing) {
  const std::string codes[] = {"quellora:relay_started", "quellora:relay_stopped"};
  // Two codes alternate so that a shift by one entry shows. Counting from 1, the first entry is
  // codes[1] and the 80th is codes[0].
  for (int i = 1; i <= 80; ++i) push_log(*state, LogLevel::info, codes[i % 2]);
  // At capacity, blank texts must neither add nor evict.
  push_log(*state, LogLevel::info, "");
  // The ideographic space counts as blank as well, so this text is empty after filtering although
  // it is not pure ASCII.
  push_log(*state, LogLevel::error, " \u3000 ");
  auto before = messages();
  ASSERT_EQ(before.size(), 80u);
  // Had one blank text evicted an entry, codes[0] would now be in front.
  EXPECT_EQ(before.front(), codes[1]);

  // Differs from both alternating codes, so the newest entry can be told from the rest.
  push_log(*state, LogLevel::info, "quellora:signed_out");
  auto after = messages();
  ASSERT_EQ(after.size(), 80u);
  // Entries 2..81: the first is gone, the order of the rest is kept.
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1),
            std::vector<std::string>(before.begin() + 1, before.end()));
  EXPECT_EQ(after.back(), "quellora:signed_out");
}

}  // namespace
}  // namespace quellora
