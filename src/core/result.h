// A value or an error text. Errors meant for the user or the log are "quellora:<code>";
// argument-reading errors name the argument and carry no code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quellora {

struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

// "quellora:" followed by the stable snake_case code.
inline Error error_code(std::string_view code) {
  return Error{"quellora:" + std::string(code)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }
  const std::string& error_text() const { return error().text; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }
  const std::string& error_text() const { return e_->text; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace quellora
