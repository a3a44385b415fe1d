#include "control_lines.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace {

// The Relay serves clients by their id in lower-case hexadecimal only.
bool is_client_id(const std::string& id) {
  if (id.size() != 36 || id.compare(0, 4, "web_") != 0) return false;
  for (std::size_t i = 4; i < id.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(id[i])) && (id[i] < 'a' || id[i] > 'f'))
      return false;
  return true;
}

bool is_content_key(const std::string& key) {
  if (key.size() != 43) return false;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

ControlAnswer answer_control_line(const std::string& line) {
  ControlAnswer answer;
  if (line == "quellora:retry_file_access") {
    answer.retry_file_access = true;
    return answer;
  }
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return answer;
  // Every member is looked at by its type first: a member of another type is no match, never
  // an exception that would end the reader.
  const auto type = j.find("type");
  if (type == j.end() || !type->is_string() || *type != "quellora:browser_key") return answer;
  const auto id = j.find("request_id");
  if (id == j.end() || !id->is_string()) return answer;
  const auto browser = j.find("browser_id");
  const auto key = j.find("key");
  const bool ok = browser != j.end() && browser->is_string() &&
                  is_client_id(browser->get<std::string>()) && key != j.end() &&
                  (key->is_null() || (key->is_string() && is_content_key(key->get<std::string>())));
  answer.line = "quellora:browser_key:" + id->get<std::string>() + (ok ? ":ok" : ":error");
  return answer;
}
