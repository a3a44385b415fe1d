/*
 * Serves the two feedback commands chosen by RELAY_FEEDBACK_ACTION: one describes this machine
 * from local files, the other forwards standard input to the service. Each prints one line of JSON
 * and returns 0 on success; a failed submit returns 1, and an unset or unknown choice returns 64.
 */
#include "feedback_action.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "action_request.h"

namespace {

using json = nlohmann::json;

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// A missing or empty file gives an empty string, which info() turns into a null model.
std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// "NAME VERSION_ID" from os-release, e.g. "Debian GNU/Linux 12".
std::string system_name() {
  std::ifstream in("/etc/os-release");
  std::string line, name, version;
  auto value = [](const std::string& l, std::size_t at) {
    std::string v = l.substr(at);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return v;
  };
  while (std::getline(in, line)) {
    // Matched at the start of the line only, so PRETTY_NAME= is not taken for NAME=.
    if (line.rfind("NAME=", 0) == 0) name = value(line, 5);
    if (line.rfind("VERSION_ID=", 0) == 0) version = value(line, 11);
  }
  if (name.empty()) name = "Linux";
  return version.empty() ? name : name + " " + version;
}

int info() {
  const std::string model = first_line("/sys/class/dmi/id/product_name");
  json answer = {{"model", model.empty() ? json(nullptr) : json(model)}, {"system", system_name()}};
  // The replace handler substitutes U+FFFD for bytes that are not UTF-8, where the default one
  // would throw.
  std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}

int submit() {
  const std::string token = env_or_empty("RELAY_DEVICE_TOKEN");
  const std::string origin = env_or_empty("RELAY_SERVER_URL");
  if (token.empty() || origin.empty()) return 1;
  // Reads until end of input, so the writer has to close its end before the request goes out.
  const std::string report{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
  const ActionAnswer answer =
      service_request("POST", service_url(origin, "/api/desktop/feedback"), token, report);
  if (!answer.ok) return 1;
  const json value = read_answer_json(answer.body);
  if (value.is_discarded()) return 1;
  std::cout << value.dump() << "\n";
  return 0;
}

}  // namespace

int run_feedback_action() {
  const std::string action = env_or_empty("RELAY_FEEDBACK_ACTION");
  if (action == "info") return info();
  if (action == "submit") return submit();
  return 64;
}
