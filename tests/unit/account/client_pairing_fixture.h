// A signed-in computer with paired clients, each with a content key of its own (the Relay
// refuses two clients with one key), and the pairing markers the host writes to its standard
// error.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "account/command_inputs.h"
#include "account_fixture.h"
#include "commands/router.h"

namespace quellora::testing {

inline constexpr const char* kPairingId = "pair_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
inline constexpr const char* kConfirm = "cccccccccccccccccccccccccccccccccccccccccc0";

// A distinct 32-byte base64url key for each number (the last character carries no spare bits).
inline std::string content_key(int n) {
  std::string key(43, 'A');
  key.replace(0, 42, 42, static_cast<char>('B' + n));
  return key;
}

class ClientPairingTest : public RelayAccountTest {
 protected:
  // Settings with `clients`, the device token and each client's own key; paired when any.
  RelayConfig signed_in_with(std::vector<std::string> clients) {
    RelayConfig config = install_settings(clients);
    auto v = vault();
    EXPECT_TRUE(store_device_token(*v, config.device_id, "tok").ok());
    for (std::size_t i = 0; i < clients.size(); ++i) {
      EXPECT_TRUE(store_browser_content_key(*v, config.device_id, clients[i],
                                            content_key(static_cast<int>(i)))
                      .ok());
    }
    state->set_paired(!clients.empty());
    return config;
  }

  CompleteBrowserPairingInput completion_for(const RelayConfig& config,
                                             const std::string& client = kNewClient) {
    return {config.server_url, config.device_id, content_key(9), kPairingId, client, kConfirm};
  }

  bool has_content_key(const std::string& device_id, const std::string& client) {
    return read_vault_entry(*vault(), browser_content_key_name(device_id, client)).ok();
  }

  // Markers are what the host writes to its standard error while `run` runs.
  template <class Run>
  std::vector<std::string> markers_of(Run run) {
    ::testing::internal::CaptureStderr();
    run();
    std::istringstream text(::testing::internal::GetCapturedStderr());
    std::vector<std::string> markers;
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("quellora:browser_pairing_", 0) == 0) {
        markers.push_back(line.substr(std::string("quellora:browser_pairing_").size()));
      }
    }
    return markers;
  }

  // A command as the window calls it, through the router (and so under the async lock).
  Result<nlohmann::json> call_command(std::string_view name, const nlohmann::json& args) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answer->get_future();
    EXPECT_TRUE(
        invoke_handler(app, name, args, [answer](Result<std::string> r) { answer->set_value(r); }));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return Error{"no answer"};
    }
    Result<std::string> text = future.get();
    if (!text) return text.error();
    return nlohmann::json::parse(*text);
  }

  // Lines the Relay of run `n` read on its standard input.
  std::vector<std::string> stdin_lines(int n) const {
    std::ifstream in(relay_dir() / ("stdin-" + std::to_string(n) + ".log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

}  // namespace quellora::testing
