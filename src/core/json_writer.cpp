/*
 * Builds compact JSON by appending to one string. Values and keys pass through next_value, which
 * decides on the comma from a stack of flags, one per open container, and from after_key_, which
 * key sets and the following value clears. Callers must balance each begin with its end and give
 * one value after each key. Strings go through append_json_string, which copies valid UTF-8 and
 * escapes only what JSON requires.
 */
#include "core/json_writer.h"

#include <nlohmann/json.hpp>

#include "core/unicode_text.h"

namespace quellora {

void append_json_string(std::string& out, std::string_view text) {
  // Text that is not UTF-8 is rare here; the library's own replacement writes it.
  if (!is_valid_utf8(text)) {
    out += dump_json(nlohmann::json(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Plain bytes, including those of multibyte characters, are left for a later bulk copy. In a"b
    // the quote at i = 1 first sends out the run "a", then its escape, and copied becomes 2.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, copied, i - copied);
    copied = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
  }
  out.append(text, copied);
  out += '"';
}

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonWriter::next_value() {
  // The comma of a member was settled when its key was written, so its value adds none.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::open(char bracket) {
  next_value();
  out_ += bracket;
  // Pushed after next_value, so that the comma before the bracket is judged by the parent
  // container.
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  out_ += bracket;
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  next_value();
  // Member names are the host's own, and none needs an escape.
  out_ += '"';
  out_ += name;
  out_ += "\":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  next_value();
  if (!replace_invalid_ && !is_valid_utf8(text)) {
    // The flag is not set back by later valid strings, so one check of valid() at the end covers
    // the whole text.
    valid_ = false;
    out_ += '"';
    out_ += text;
    out_ += '"';
    return *this;
  }
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::string_or_null(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

JsonWriter& JsonWriter::boolean(bool value) {
  next_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
  next_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::null() {
  next_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::strings(const std::vector<std::string>& texts) {
  begin_array();
  for (const std::string& text : texts) string(text);
  return end_array();
}

}  // namespace quellora
