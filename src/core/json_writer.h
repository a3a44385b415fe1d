// Compact JSON text written straight into a string, for answers the window asks for often (the
// bootstrap, the Relay's status): no tree of values is built on the way. Strings come out as
// the JSON library writes them (the same escapes, invalid UTF-8 replaced), so the text is the
// one the library would write.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellora {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// `value` as compact JSON text, with U+FFFD in place of what is not UTF-8 in its texts (where the
// library's strict dump would throw): the one dump for answers and records that may hold
// outside text. What is stored and read back refuses such text before it is written instead.
std::string dump_json(const nlohmann::json& value);
std::string dump_json(const nlohmann::ordered_json& value);

class JsonWriter {
 public:
  // `replace_invalid`: text that is not UTF-8 is written with U+FFFD in place of what is
  // invalid; otherwise it is written as it stands and the writer is no longer valid().
  explicit JsonWriter(std::size_t reserve = 128, bool replace_invalid = true)
      : replace_invalid_(replace_invalid) {
    out_.reserve(reserve);
  }

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  // The name of the next member, written as it stands (the host's own names need no escape);
  // its value follows.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  // A string, or null when there is none.
  JsonWriter& string_or_null(const std::optional<std::string>& text);
  JsonWriter& boolean(bool value);
  JsonWriter& number(std::int64_t value);
  // A number, or null when there is none.
  JsonWriter& number_or_null(std::optional<std::int64_t> value) {
    return value ? number(*value) : null();
  }
  JsonWriter& null();
  JsonWriter& strings(const std::vector<std::string>& texts);

  // False once a text that is not UTF-8 was written without replacement.
  bool valid() const { return valid_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // A comma before every value but the first of its container and the one after a key.
  void next_value();
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
  bool replace_invalid_ = true;
  bool valid_ = true;
};

}  // namespace quellora
