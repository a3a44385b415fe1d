/*
 * Judges sign-in by three means: looking for a credential in Kimi's variables and files, reading
 * the answer of Claude's status command, and holding a short JSON-RPC exchange with a child
 * process. In the exchange, a reader thread parses the child's output lines into a shared channel
 * while the probe writes requests and waits on that channel up to one deadline. The child must be
 * killed and the reader joined before the probe returns. JSON from outside has its nesting depth
 * checked before it is parsed.
 */
#include "agents/sign_in_probes.h"

#include <pthread.h>
#include <signal.h>

#include <toml++/toml.h>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "agents/search_path.h"
#include "agents/timed_run.h"
#include "core/environment.h"
#include "core/json_answer.h"
#include "core/json_text.h"
#include "core/regular_file.h"
#include "core/scope_exit.h"
#include "core/unicode_text.h"
#include "process/child_process.h"
#include "process/run_process.h"

namespace quellora::agents {
namespace {

constexpr std::size_t kCredentialFileLimit = 1 << 20;

bool is_credential_key(std::string_view key) {
  return key == "api_key" || key == "access_token" || key == "refresh_token";
}

bool non_blank(std::string_view text) {
  return !trim_unicode_white_space(text).empty();
}

std::optional<std::string> read_utf8_file(const std::string& path) {
  std::string bytes;
  // The limit is 1 << 20 = 1,048,576 bytes. Any outcome other than ok gives no text, which the
  // callers count as not signed in.
  if (read_regular_file(path, kCredentialFileLimit, bytes) != ReadOutcome::ok) return std::nullopt;
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

bool credentials_file_signed_in(const std::string& path) {
  auto text = read_utf8_file(path);
  // The search below walks the value recursively: depth is bounded before the parse.
  if (!text || !json_nesting_within(*text, kMaxAnswerDepth)) return false;
  // With exceptions switched off, malformed JSON comes back as a discarded value, which has to be
  // tested before the search.
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
  return !value.is_discarded() && json_has_credential(value);
}

bool config_file_signed_in(const std::string& path) {
  auto text = read_utf8_file(path);
  if (!text) return false;
  std::string_view body = *text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  try {
    toml::table doc = toml::parse(body);
    return toml_has_credential(doc);
  } catch (const toml::parse_error&) {
    return false;
  }
}

// One channel of parsed replies from the ACP reader thread, shared with the probe.
struct AcpChannel {
  // Guards values, closed and abandoned. The condition variable is signalled when a value is
  // queued and when the reader ends.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<nlohmann::json> values;
  bool closed = false;     // the reader has ended
  bool abandoned = false;  // the probe has its answer
};

// Lines that are nested too deeply or are not JSON are skipped, so stray output on stdout does not
// end the exchange. Invalid UTF-8, or an event that is not an output line, does end it. The shared
// pointers keep the child and the channel alive for as long as this thread uses them.
void acp_reader_thread(std::shared_ptr<ChildProcess> child, std::shared_ptr<AcpChannel> channel) {
  pthread_setname_np(pthread_self(), "acp-reader");
  for (;;) {
    OutputEvent ev = child->next_event();
    if (ev.kind == OutputEvent::Kind::stderr_line) continue;
    if (ev.kind != OutputEvent::Kind::stdout_line) break;
    std::string_view line = ev.bytes;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) break;
    if (!json_nesting_within(line, kMaxAnswerDepth)) continue;
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) continue;
    std::lock_guard<std::mutex> lock(channel->mutex);
    // Leaving the loop body releases this lock, so locking the same mutex again after the loop
    // does not deadlock.
    if (channel->abandoned) break;
    channel->values.push_back(std::move(value));
    channel->changed.notify_all();
  }
  // Each way out of the loop arrives here, so a waiting probe learns at once that no more replies
  // will come and need not sit out its deadline.
  std::lock_guard<std::mutex> lock(channel->mutex);
  channel->closed = true;
  channel->changed.notify_all();
}

bool has_id(const nlohmann::json& value, std::uint64_t id) {
  if (!value.is_object()) return false;
  auto it = value.find("id");
  if (it == value.end()) return false;
  // The parser stores non-negative integers as unsigned and negative ones as signed. The signed
  // branch also covers values built in code. An id given as text, such as "1", does not match.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == id;
  if (it->is_number_integer()) return it->get<std::int64_t>() == static_cast<std::int64_t>(id);
  return false;
}

// The first value with `id`, or nothing when the deadline passes or the reader ends first.
std::optional<nlohmann::json> wait_for_reply(AcpChannel& channel, std::uint64_t id,
                                             std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(channel.mutex);
  for (;;) {
    // Values without the wanted id, such as notifications, are taken out and dropped. That suits
    // this exchange, which has only one request open at a time.
    while (!channel.values.empty()) {
      nlohmann::json value = std::move(channel.values.front());
      channel.values.pop_front();
      if (has_id(value, id)) return value;
    }
    // Tested after the queue is emptied, so a reply queued just before the reader ended is still
    // found.
    if (channel.closed) return std::nullopt;
    // A time-out with something in the queue goes round once more, so a reply arriving right at
    // the deadline still counts.
    if (channel.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
        channel.values.empty())
      return std::nullopt;
  }
}

Status write_json_line(ChildProcess& child, const nlohmann::json& value,
                       std::chrono::steady_clock::time_point deadline) {
  // The write may use only what remains of the shared deadline. The cast rounds towards zero, so
  // less than one millisecond left is already a time-out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return Error{"ACP exchange timed out"};
  // The newline ends the message; the protocol sends one JSON value per line.
  return child.write_stdin(value.dump() + "\n", left);
}

bool acp_exchange(ChildProcess& child, AcpChannel& channel) {
  // One deadline covers both requests: time spent on the first reply is missing for the second.
  const auto deadline = std::chrono::steady_clock::now() + kAgentRunLimit;
  // nlohmann::json keeps object members sorted by key, which the protocol lines expect.
  const nlohmann::json initialize = {
      {"id", 1},
      {"jsonrpc", "2.0"},
      {"method", "initialize"},
      {"params",
       {{"clientCapabilities", nlohmann::json::object()},
        {"clientInfo", {{"name", "quellora-readiness"}, {"version", "0.3.32"}}},
        {"protocolVersion", 1}}}};
  if (!write_json_line(child, initialize, deadline).ok()) return false;
  auto init_reply = wait_for_reply(channel, 1, deadline);
  if (!init_reply) return false;
  const nlohmann::json* protocol = nullptr;
  try {
    // The lookup throws when the path is absent. An error reply has no "result" and therefore ends
    // as "no". The pointer refers into init_reply, which must stay in place while it is used.
    protocol = &init_reply->at(nlohmann::json::json_pointer("/result/protocolVersion"));
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!protocol->is_number_integer() || protocol->get<std::int64_t>() != 1) return false;

  const nlohmann::json list = {{"id", 2},
                               {"jsonrpc", "2.0"},
                               {"method", "session/list"},
                               {"params", nlohmann::json::object()}};
  if (!write_json_line(child, list, deadline).ok()) return false;
  auto list_reply = wait_for_reply(channel, 2, deadline);
  if (!list_reply) return false;
  try {
    // An empty array is enough: what counts is that the program answers the request with a list,
    // not that it has sessions.
    return list_reply->at(nlohmann::json::json_pointer("/result/sessions")).is_array();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

// A credential key with a blank or non-text value does not stop the search. In [{"api_key": " "},
// {"refresh_token": "x"}] the first element fails, the second matches, and the answer is true.
bool json_has_credential(const nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_credential_key(it.key()) && it->is_string() &&
          non_blank(it->get_ref<const std::string&>()))
        return true;
      if (json_has_credential(*it)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& element : value)
      if (json_has_credential(element)) return true;
  }
  return false;
}

bool toml_has_credential(const toml::node& value) {
  if (const toml::table* table = value.as_table()) {
    for (const auto& [key, member] : *table) {
      if (is_credential_key(key.str())) {
        // Does the same as the JSON search: as_string gives null for a value that is not text, and
        // the walk then continues into that value.
        if (const auto* text = member.as_string(); text && non_blank(text->get())) return true;
      }
      if (toml_has_credential(member)) return true;
    }
  } else if (const toml::array* array = value.as_array()) {
    for (const toml::node& element : *array)
      if (toml_has_credential(element)) return true;
  }
  return false;
}

bool kimi_signed_in() {
  for (const char* name : {"KIMI_API_KEY", "KIMI_CODE_API_KEY"})
    if (auto key = environment_variable(name); key && !key->empty()) return true;
  std::string folder;
  // Only an absolute KIMI_CODE_HOME is used; a relative or empty one falls back to the folder
  // under the home folder.
  if (auto custom = environment_variable("KIMI_CODE_HOME"); custom && custom->starts_with("/")) {
    folder = *custom;
  } else if (auto home = home_dir()) {
    folder = join_path(*home, ".kimi-code");
  } else {
    return false;
  }
  if (credentials_file_signed_in(join_path(folder, "credentials/kimi-code.json"))) return true;
  return config_file_signed_in(join_path(folder, "config.toml"));
}

bool status_text_says_signed_in(std::string_view text) {
  std::string lower(text);
  // Only ASCII letters are lowered, by adding 32 ('A' is 65, 'a' is 97), so the result does not
  // depend on the locale.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  for (std::string_view negative : {"not logged in", "logged out"})
    if (lower.find(negative) != std::string::npos) return false;
  return lower.find("logged in") != std::string::npos;
}

bool claude_signed_in(const std::string& executable) {
  auto run = run_with_timeout(executable, {"auth", "status"});
  if (!exit_succeeded(run)) return false;
  const std::string text = combined_output_text(*run);
  const bool bounded = json_nesting_within(text, kMaxAnswerDepth);
  // Output nested too deeply is not parsed at all; the text rule below then decides.
  nlohmann::json value = bounded ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  if (bounded && !value.is_discarded() && value.is_object()) {
    auto it = value.find("loggedIn");
    // A "loggedIn" that is not a boolean falls through to the text rule. {"loggedIn": "yes"} then
    // gives false, because "loggedin" does not contain "logged in" with its space.
    if (it != value.end() && it->is_boolean()) return it->get<bool>();
  }
  return status_text_says_signed_in(text);
}

bool mcode_acp_ready(const std::string& executable) {
  SpawnOptions options;
  options.program = executable;
  options.args = {"acp"};
  options.env = current_environment();
  options.discard_stderr = true;
  // Guarded like every program the host runs: whatever it starts ends with the check, and with
  // the host if the host ends first.
  auto spawned = start_guarded(std::move(options));
  if (!spawned) return false;
  std::shared_ptr<ChildProcess> child = std::move(spawned).value();
  auto channel = std::make_shared<AcpChannel>();
  std::thread reader;
  try {
    reader = std::thread(acp_reader_thread, child, channel);
  } catch (const std::system_error&) {
    return false;  // dropping the handle ends the program and its group
  }

  // However the exchange ends, by an answer or by an exception, the program is ended and its
  // reader joined: a joinable thread left behind would end the whole host.
  const ScopeExit end_probe([&] {
    child->close_stdin();
    {
      std::lock_guard<std::mutex> lock(channel->mutex);
      // Set under the lock, so the reader sees it before queuing another value and stops; nothing
      // piles up while the program is being ended.
      channel->abandoned = true;
      channel->values.clear();
    }
    (void)child->kill_group(SIGKILL);
    (void)child->send_signal(SIGKILL);
    // The reader sees the end through the process handle and reaps the program, however long
    // anything else holds its output open, so the probe waits for it rather than leave it behind.
    reader.join();
  });
  // The guard above runs once this result is known, and before reader, channel and child are
  // destroyed, because it was declared after them and uses them by reference.
  return acp_exchange(*child, *channel);
}

}  // namespace quellora::agents
