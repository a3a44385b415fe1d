/*
 * Checks the functions that read relay output one line at a time. Raw bytes are first decoded and
 * trimmed; the text is then classified as a standard error event, searched for standard output
 * markers, or, behind a known prefix, parsed as a presence list, a key answer or a startup phase.
 * The tests are mostly tables of input and expected result, chosen around the borders of each
 * rule: whole line or part, rule order, length limits and broken UTF-8.
 */
#include "relay/relay_output_lines.h"

#include <gtest/gtest.h>

#include "core/unicode_text.h"
#include "relay/utf8_lossy.h"

namespace quellora {
namespace {

// Whole lines and markers at the start come before the substring rules, so "reconnecting: ENOSPC"
// is a reconnection and not a full disk. Among the substrings the table order decides and not the
// place in the line, which is why "ENOSPC then EADDRINUSE" is an address in use.
TEST(RelayOutputLines, StandardErrorClassesInRuleOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quellora:fatal:network", "fatal_network"},
      {"quellora:fatal:timeout", "fatal_timeout"},
      {"quellora:fatal:unknown", "fatal_unknown"},
      {"quellora:fatal:disk_full", "fatal_disk_full"},
      {"quellora:fatal:out_of_memory", "fatal_out_of_memory"},
      {"quellora:fatal:permission_denied", "fatal_permission_denied"},
      {"quellora:fatal:uncaught_exception", "fatal_uncaught_exception"},
      {"quellora:fatal:unhandled_rejection", "fatal_unhandled_rejection"},
      {"Quellora Relay startup failed: local_state", "startup_local_state"},
      {"Quellora Relay startup failed: agents", "startup_agents"},
      {"Quellora Relay startup failed: registration", "startup_registration"},
      {"Quellora Relay startup failed: initial_sync", "startup_initial_sync"},
      {"Quellora Relay startup failed: polling", "startup_polling"},
      {"Quellora Relay startup failed: hooks", "startup_hooks"},
      {"Quellora Relay startup timed out: local_state", "startup_local_state"},
      {"Quellora Relay startup timed out: agents", "startup_agents"},
      {"Quellora Relay startup timed out: registration", "startup_registration"},
      {"Quellora Relay startup timed out: initial_sync", "startup_initial_sync"},
      {"Quellora Relay startup timed out: polling", "startup_polling"},
      {"Quellora Relay startup timed out: hooks", "startup_hooks"},
      {"Quellora Relay startup cause: unauthorized", "startup_unauthorized"},
      {"Quellora Relay startup cause: network", "startup_network"},
      {"Quellora Relay startup cause: timeout", "startup_timeout"},
      {"Quellora Relay startup cause: server", "startup_server"},
      {"Quellora Relay reconnecting: ENOSPC", "relay_reconnecting"},
      {"Quellora Relay sync warning: EACCES", "relay_sync_warning"},
      {"listen EADDRINUSE :::8080", "stderr_address_in_use"},
      {"open EACCES /x", "stderr_permission_denied"},
      {"EPERM: operation not permitted", "stderr_permission_denied"},
      {"SQLITE_BUSY", "stderr_database_busy"},
      {"Error: database is locked", "stderr_database_busy"},
      {"write ENOSPC", "stderr_disk_full"},
      {"spawn ENOMEM", "stderr_out_of_memory"},
      {"FATAL ERROR: JavaScript heap out of memory", "stderr_out_of_memory"},
      {"code: 'MODULE_NOT_FOUND'", "stderr_module_not_found"},
      {"Error: Cannot find module 'x'", "stderr_module_not_found"},
      {"PKG_DUMMY_ENTRYPOINT", "stderr_pkg_entrypoint"},
      {"ENOENT: no such file", "stderr_not_found"},
      // The first substring in table order wins.
      {"ENOENT after EACCES", "stderr_permission_denied"},
      {"ENOSPC then EADDRINUSE", "stderr_address_in_use"},
      // Exact lines must be whole; the marker must be at the start for its class.
      {"quellora:fatal:network!", "stderr_unclassified"},
      {"quellora:fatal:Network", "stderr_unclassified"},
      {"note: Quellora Relay reconnecting: x", "stderr_unclassified"},
      {"", "stderr_unclassified"},
      {"just text", "stderr_unclassified"},
  };
  for (const auto& [line, event] : cases) EXPECT_EQ(classify_stderr_line(line), event) << line;
}

TEST(RelayOutputLines, OnlyFourClassesForbidTheRestart) {
  // These are the causes for which no automatic restart is made.
  for (const char* e : {"startup_unauthorized", "startup_local_state", "stderr_permission_denied",
                        "stderr_disk_full"})
    EXPECT_TRUE(forbids_automatic_restart(e)) << e;
  // fatal_disk_full and fatal_permission_denied name the same troubles as two classes above but
  // still allow a restart, so the check must compare whole event names.
  for (const char* e : {"fatal_disk_full", "fatal_permission_denied", "startup_agents",
                        "startup_network", "stderr_not_found", "relay_reconnecting"})
    EXPECT_FALSE(forbids_automatic_restart(e)) << e;
}

TEST(RelayOutputLines, UnauthorizedNeedsAWholeToken) {
  // 401 counts only when no letter or digit touches it: "status=401;" matches, while 4010, 1401
  // and x401y do not. The word "unauthorized" is matched with its case, so a capital U is not
  // enough.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Quellora Relay reconnecting: HTTP 401", true},
      {"Quellora Relay reconnecting: status=401;", true},
      {"Quellora Relay reconnecting: 401", true},
      {"Quellora Relay reconnecting: unauthorized", true},
      {"Quellora Relay reconnecting: \xE5\x87\xAD\xE6\x8D\xAE\xE6\x97\xA0\xE6\x95\x88", true},
      {"Quellora Relay reconnecting: \xE4\xBB\xA4\xE7\x89\x8C", true},
      {"Quellora Relay reconnecting: code 4010", false},
      {"Quellora Relay reconnecting: id x401y", false},
      {"Quellora Relay reconnecting: 1401", false},
      {"Quellora Relay reconnecting: Unauthorized", false},
      {"Quellora Relay reconnecting: timeout", false},
  };
  for (const auto& [line, expected] : cases)
    EXPECT_EQ(is_unauthorized_reconnect(line), expected) << line;
}

TEST(RelayOutputLines, DecodingReplacesInvalidBytesAndTrimsUnicodeSpace) {
  // Some literals are split in two because a hex escape swallows every hex digit after it, and the
  // letter b is one. A sequence cut short gives one replacement for all its bytes, while ED A0 80
  // gives three, since A0 may not follow ED and so each byte stands alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Relay connected to x\r", "Relay connected to x"},
      {"\t  a b \xC2\xA0\xE3\x80\x80", "a b"},  // no-break and ideographic space are trimmed
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one replacement; a lone continuation byte is one.
      {"x\xE2\x82", "x\xEF\xBF\xBD"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Surrogates and overlong forms are invalid.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [raw, decoded] : cases) EXPECT_EQ(decode_relay_line(raw), decoded);
}

// A valid line is answered in place, trimmed only at its ends; any other line goes through the
// full decoding. Both must give what decoding every byte and trimming the result gives.
TEST(RelayOutputLines, ValidLinesDecodeInPlaceToWhatFullDecodingGives) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string raw;
    std::string decoded;
  };
  // Trimming works on whole characters, never on single bytes. In E2 E2 80 A8 the first E2 is cut
  // off by the second and gives one replacement; the remaining three bytes are U+2028, which is
  // trimmed, so one replacement is left.
  const std::vector<Case> cases = {
      // Valid: white space of every length at the ends, none inside touched.
      {"", ""},
      {"plain progress output of the relay", "plain progress output of the relay"},
      {" \t x y \r\n", "x y"},
      {"\xC2\x85x\xC2\x85", "x"},                                              // U+0085
      {"\xC2\xA0x\xC2\xA0", "x"},                                              // U+00A0
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                                      // U+2028, U+2029
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},                                      // U+3000
      {"\xE1\x9A\x80x\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+1680, U+2000..
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is kept
      {"x\xE2\x80\x8C", "x\xE2\x80\x8C"},
      {"\tzo\xC3\xAB \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80\n",
       "zo\xC3\xAB \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80"},
      {"\xE3\x80\x80 \xC2\xA0\xE2\x80\xA8", ""},
      {"a\xC2\xA0\xC2\xA0"
       "b",
       "a\xC2\xA0\xC2\xA0"
       "b"},
      // Invalid: truncated, lone continuation bytes, overlong forms, surrogates, past U+10FFFF.
      {"x\xC2", "x" + r},
      {"x\x85", "x" + r},  // a lone 0x85 is no U+0085
      {"\xC0\xA0x", r + r + "x"},
      {"x\xE0\x80\xA0", "x" + r + r + r},
      {"x\xED\xA0\x80", "x" + r + r + r},
      {"x\xE3\x80", "x" + r},
      {"x\xF4\x90\x80\x80", "x" + r + r + r + r},
      {"\xF8\x88\x80\x80\x80x", r + r + r + r + r + "x"},
      // White space beside invalid bytes.
      {"\xFF \xE3\x80\x80", r},
      {"\xE2\x80\xA8\xFF", r},
      {"\xE2\xE2\x80\xA8", r},
      {"  \xF0\x9F\x98 ", r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // The result may point into this buffer, so it has to live as long as the view is used.
    std::string scratch;
    const std::string_view decoded = decode_relay_line(c.raw, scratch);
    EXPECT_EQ(decoded, c.decoded);
    // Compares with the plain route, which replaces over the whole line and then trims, so a
    // shortcut for valid lines cannot drift from it.
    EXPECT_EQ(decoded, trim_unicode_white_space(utf8_lossy(c.raw)));
    // True when the view lies within the raw bytes, which shows that nothing was copied. A valid
    // line trimmed down to nothing must still return an empty view inside the raw line.
    const bool in_place = decoded.data() >= c.raw.data() &&
                          decoded.data() + decoded.size() <= c.raw.data() + c.raw.size();
    // In place exactly when the input is valid UTF-8: a broken line needs replacement characters
    // that its own bytes do not contain.
    EXPECT_EQ(in_place, is_valid_utf8(c.raw));
  }
}

TEST(RelayOutputLines, StandardOutputMarkersAreFoundInOnePass) {
  struct Case {
    std::string line;
    // Byte offset of the first connection marker, or npos when there is none.
    std::size_t connected;
    bool reconnected;
    bool sync_recovered;
  };
  constexpr std::size_t none = std::string_view::npos;
  // In "Relay Relay connected to x" the first word starts no marker, and the search must pick up
  // again at offset 6. In the line with all three markers, 19 bytes for "Relay reconnected; " and
  // 31 for the sync text with its separator put the connection at 50. The sync marker needs
  // "Quellora " with its space in front.
  const std::vector<Case> cases = {
      {"plain progress output", none, false, false},
      {"Relay connected to a, Relay connected to b", 0, false, false},
      {"Relay Relay connected to x", 6, false, false},
      {"x Relay reconnected", none, true, false},
      {"Quellora Relay sync recovered", none, false, true},
      {"Relay sync recovered", none, false, false},
      {"QuelloraRelay sync recovered", none, false, false},
      {"Relay reconnected; Quellora Relay sync recovered; Relay connected to z", 50, true, true},
      {"Relay connectedto x", none, false, false},
  };
  for (const Case& c : cases) {
    const StdoutMarkers found = find_stdout_markers(c.line);
    EXPECT_EQ(found.connected, c.connected) << c.line;
    EXPECT_EQ(found.reconnected, c.reconnected) << c.line;
    EXPECT_EQ(found.sync_recovered, c.sync_recovered) << c.line;
  }
}

TEST(RelayOutputLines, PresenceListsAreCheckedWhole) {
  // The longest id that is accepted; one more character makes the whole list invalid.
  const std::string id160(160, 'a');
  std::string list256 = "[";
  for (int i = 0; i < 256; ++i)
    list256 += std::string(i ? "," : "") + "\"c" + std::to_string(i) + "\"";
  // Made while list256 still lacks its closing bracket, so that a 257th id can be added; closing
  // the list first would break this text.
  const std::string list257 = list256.substr(0, list256.size()) + ",\"extra\"]";
  list256 += "]";
  // One bad element rejects the list, with no partial result: an empty id, a dot, a number or text
  // after the bracket is enough. White space around and inside the brackets is allowed.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {R"(["web_1","a-b_C"])", 2},
      {" [ ] ", 0},
      {"[\"" + id160 + "\"]", 1},
      {"[\"" + id160 + "a\"]", std::nullopt},
      {list256, 256},
      {list257, std::nullopt},
      {R"(["a.b"])", std::nullopt},
      {R"([""])", std::nullopt},
      {R"(["a",1])", std::nullopt},
      {R"(["a"] x)", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {"[", std::nullopt},
  };
  for (const auto& [text, size] : cases) {
    auto parsed = parse_presence(text);
    // Stops the test on a mismatch, so the size below is never read from an empty result. The
    // message is cut to 40 characters because some lists are very long.
    ASSERT_EQ(parsed.has_value(), size.has_value()) << text.substr(0, 40);
    if (size) {
      EXPECT_EQ(parsed->size(), *size);
    }
  }
  // Apart from its length this is a valid empty list: the spaces plus two brackets come to two
  // bytes over kMaxPresenceJson, so the size alone causes the refusal.
  EXPECT_FALSE(parse_presence("[" + std::string(kMaxPresenceJson, ' ') + "]").has_value());
}

TEST(RelayOutputLines, KeyAcknowledgementsSplitAtTheLastColon) {
  using Ack = std::optional<std::pair<std::string, bool>>;
  // Only the part after the last colon is the answer, so "a:b:ok" belongs to id "a:b", and
  // "abc:ok:" fails because that part is empty. An empty id is accepted here; comparing it with
  // the pending request is left to the caller.
  const std::vector<std::pair<std::string, Ack>> cases = {
      {"abc:ok", Ack({"abc", true})}, {"abc:error", Ack({"abc", false})},
      {"a:b:ok", Ack({"a:b", true})}, {":ok", Ack({"", true})},
      {"abc:OK", std::nullopt},       {"abc", std::nullopt},
      {"abc:", std::nullopt},         {"abc:ok:", std::nullopt},
  };
  for (const auto& [text, ack] : cases) EXPECT_EQ(parse_key_ack(text), ack) << text;
}

TEST(RelayOutputLines, OnlyTheSixStartupPhasesArePhaseLines) {
  // A known phase comes back as "phase_" followed by its name.
  EXPECT_EQ(startup_phase_event("quellora:startup_phase:local_state"), "phase_local_state");
  EXPECT_EQ(startup_phase_event("quellora:startup_phase:hooks"), "phase_hooks");
  EXPECT_FALSE(startup_phase_event("quellora:startup_phase:bootstrap"));
  // The name must fill the rest of the line, so extra text after a known phase gives no event.
  EXPECT_FALSE(startup_phase_event("quellora:startup_phase:hooks extra"));
}

}  // namespace
}  // namespace quellora
