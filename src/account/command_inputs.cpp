/*
 * Turns the JSON argument of the pairing and sign-in commands into plain records. A shared
 * template does the reading: each reader passes it the member names and, in the same order,
 * pointers into a local record, which is answered only if every text was read. Contents are not
 * judged here, so an empty text passes.
 */
#include "account/command_inputs.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace quellora {
namespace {

// Fills `fields` (in member order) from an object by name or, when `array_form` allows it,
// from an array of exactly that many texts.
template <std::size_t N>
Status read_texts(const nlohmann::json& value, const std::array<std::string_view, N>& names,
                  const std::array<std::string*, N>& fields, bool array_form) {
  // The first bad member in the order of `names` decides the message. Fields before it are already
  // filled by then, so a caller must drop the record on failure.
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      const nlohmann::json::const_iterator it = value.find(names[i]);
      if (it == value.end()) return Error{"missing field `" + std::string(names[i]) + "`"};
      // A null member is present but not a text: it gets this message, not the one for a missing
      // field.
      if (!it->is_string()) {
        return Error{"invalid type for field `" + std::string(names[i]) + "`, expected a string"};
      }
      *fields[i] = it->get<std::string>();
    }
    return {};
  }
  if (array_form && value.is_array()) {
    // Without names, only the exact length ties an element to its field. Four texts for a
    // five-field record give "invalid length 4, expected 5 elements".
    if (value.size() != N) {
      return Error{"invalid length " + std::to_string(value.size()) + ", expected " +
                   std::to_string(N) + " elements"};
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!value[i].is_string()) {
        return Error{"invalid type for element " + std::to_string(i) + ", expected a string"};
      }
      *fields[i] = value[i].get<std::string>();
    }
    return {};
  }
  return Error{array_form ? "invalid type, expected an object or an array"
                          : "invalid type, expected an object"};
}

}  // namespace

Result<StartBrowserPairingInput> read_start_browser_pairing_input(const nlohmann::json& value) {
  StartBrowserPairingInput in;
  // Names and pointers are matched by position alone. The compiler accepts a swapped pair, and a
  // list that is too short leaves an empty name or a null pointer at its end.
  Status read = read_texts<5>(
      value, {"server_url", "expected_device_id", "pairing_id", "protocol", "initiator_share"},
      {&in.server_url, &in.expected_device_id, &in.pairing_id, &in.protocol, &in.initiator_share},
      true);
  if (!read) return read.error();
  return in;
}

Result<CompleteBrowserPairingInput> read_complete_browser_pairing_input(
    const nlohmann::json& value) {
  CompleteBrowserPairingInput in;
  // This order is also the element order of the array form, so moving a pair changes what array
  // callers must send.
  Status read = read_texts<6>(value,
                              {"server_url", "expected_device_id", "e2ee_key", "pairing_id",
                               "browser_id", "desktop_confirm"},
                              {&in.server_url, &in.expected_device_id, &in.e2ee_key, &in.pairing_id,
                               &in.browser_id, &in.desktop_confirm},
                              true);
  if (!read) return read.error();
  return in;
}

Result<CompletePairingInput> read_complete_pairing_input(const nlohmann::json& value) {
  CompletePairingInput in;
  // With `false`, even an array of six texts is refused.
  Status read = read_texts<6>(
      value,
      {"server_url", "expected_device_id", "device_id", "browser_id", "device_token", "e2ee_key"},
      {&in.server_url, &in.expected_device_id, &in.device_id, &in.browser_id, &in.device_token,
       &in.e2ee_key},
      false);
  if (!read) return read.error();
  return in;
}

Result<CompleteDesktopLoginInput> read_complete_desktop_login_input(const nlohmann::json& value) {
  CompleteDesktopLoginInput in;
  Status read = read_texts<5>(
      value, {"server_url", "expected_device_id", "device_id", "device_token", "account_email"},
      {&in.server_url, &in.expected_device_id, &in.device_id, &in.device_token, &in.account_email},
      false);
  if (!read) return read.error();
  return in;
}

}  // namespace quellora
