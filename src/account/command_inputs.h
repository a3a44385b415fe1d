// The records that the pairing and sign-in commands take as their argument `input`. Members
// are found by name, unknown members are ignored, and every member is a required text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace quellora {

struct StartBrowserPairingInput {
  std::string server_url;
  std::string expected_device_id;
  std::string pairing_id;
  std::string protocol;
  std::string initiator_share;
};

struct CompleteBrowserPairingInput {
  std::string server_url;
  std::string expected_device_id;
  std::string e2ee_key;
  std::string pairing_id;
  std::string browser_id;
  std::string desktop_confirm;
};

struct CompletePairingInput {
  std::string server_url;
  std::string expected_device_id;
  std::string device_id;
  std::string browser_id;
  std::string device_token;
  std::string e2ee_key;
};

struct CompleteDesktopLoginInput {
  std::string server_url;
  std::string expected_device_id;
  std::string device_id;
  std::string device_token;
  std::string account_email;
};

// Each answers the record or a reason (without the argument's name) why it cannot be read.
// The two client-pairing records also accept an array of their texts in member order.
Result<StartBrowserPairingInput> read_start_browser_pairing_input(const nlohmann::json& value);
Result<CompleteBrowserPairingInput> read_complete_browser_pairing_input(
    const nlohmann::json& value);
Result<CompletePairingInput> read_complete_pairing_input(const nlohmann::json& value);
Result<CompleteDesktopLoginInput> read_complete_desktop_login_input(const nlohmann::json& value);

}  // namespace quellora
