#include "account/browser_key_handover.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/state/app_state.h"
#include "core/task_hand_over.h"
#include "relay/relay_child.h"

namespace quellora {
namespace {

// Counts every hand-over that formed its request id, for the life of the process.
std::atomic<std::uint64_t> g_key_sequence{1};

Error key_failed() {
  return error_code("pairing_failed");
}

}  // namespace

std::string browser_key_line(const std::string& browser_id, const std::optional<std::string>& key,
                             const std::string& request_id) {
  nlohmann::ordered_json line;
  line["browser_id"] = browser_id;
  line["key"] = key ? nlohmann::ordered_json(*key) : nlohmann::ordered_json(nullptr);
  line["request_id"] = request_id;
  line["type"] = "quellora:browser_key";
  return line.dump() + "\n";
}

Status send_browser_key_to_relay(TaskHandOver& app, const std::shared_ptr<AppState>& state,
                                 const std::string& browser_id,
                                 const std::optional<std::string>& key) {
  std::string request_id;
  std::uint64_t generation = 0;
  {
    // Held from forming the id to recording it as pending, so the monitor cannot see the
    // Relay's answer before the slot names the request.
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    RelayRuntime& rt = state->runtime;
    generation = rt.generation;
    request_id = std::to_string(generation) + "-" + std::to_string(g_key_sequence.fetch_add(1));
    std::string line;
    try {
      line = browser_key_line(browser_id, key, request_id);
    } catch (const nlohmann::json::exception&) {
      return key_failed();  // a text that is not UTF-8
    }
    if (!rt.child) return key_failed();
    if (!rt.child->write_stdin(line)) return key_failed();
    rt.pending_key_ack = PendingKeyAck{request_id, std::nullopt};
  }
  auto answer = std::make_shared<std::promise<Status>>();
  std::future<Status> waited = answer->get_future();
  app.spawn_blocking([answer, state, request_id, generation] {
    try {
      answer->set_value(wait_for_browser_key_ack(*state, request_id, generation));
    } catch (...) {
      answer->set_value(key_failed());
    }
  });
  try {
    return waited.get();
  } catch (const std::future_error&) {
    return key_failed();  // the pool dropped the task
  }
}

Status wait_for_browser_key_ack(AppState& state, const std::string& request_id,
                                std::uint64_t generation) {
  for (int check = 1; check <= kKeyAckChecks; ++check) {
    {
      std::lock_guard<std::mutex> lock(state.runtime_mutex);
      RelayRuntime& rt = state.runtime;
      PendingKeyAck& pending = rt.pending_key_ack;
      if (rt.generation != generation || !rt.pid || !pending.request_id) return key_failed();
      if (*pending.request_id != request_id) return key_failed();  // a newer hand-over
      if (pending.ack_state) {
        pending.request_id.reset();
        return *pending.ack_state ? Status{} : key_failed();
      }
    }
    std::this_thread::sleep_for(kKeyAckInterval);
  }
  return key_failed();  // no answer within about five seconds
}

}  // namespace quellora
