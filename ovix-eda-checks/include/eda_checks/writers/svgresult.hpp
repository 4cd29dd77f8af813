// The result of the SVG reader and its value grammars: a value, or the message
// why there is none. These headers stay free of <expected>: the fuzz target
// builds the reader with clang, whose standard library here lacks it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace eda_checks::writers {

// The message of a failed result; it converts to any Result.
struct Failure {
  explicit Failure(std::string text) : why(std::move(text)) {}
  std::string why;
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(std::move(failure.why)) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // The message; empty on success.
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

}  // namespace eda_checks::writers
