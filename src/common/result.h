#pragma once
// A value, or the one message that says why there is none. Shaped like
// std::expected<T, std::string> (has_value, value, error, operator*, Unexpected) so it can become
// an alias of it once every compiler we build with has <expected>: clang 14 with libstdc++ 12,
// used for the fuzz build, does not.
#include <cassert>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tvl {

// What value() throws on a failure, as std::expected throws bad_expected_access.
class BadResultAccess : public std::exception {
 public:
  explicit BadResultAccess(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& error() const { return message_; }

 private:
  std::string message_;
};

// The failing side of a Result: `return Unexpected("why");`
struct Unexpected {
  explicit Unexpected(std::string message) : message(std::move(message)) {}
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  template <class U = T,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                     !std::is_same_v<std::decay_t<U>, Result> &&
                                     !std::is_same_v<std::decay_t<U>, Unexpected>>>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Unexpected failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return check(), std::get<0>(state_); }
  const T& value() const& { return check(), std::get<0>(state_); }
  T&& value() && { return check(), std::get<0>(std::move(state_)); }
  // Unchecked, as with std::expected: the caller has tested has_value().
  T& operator*() & { return assert(has_value()), *std::get_if<0>(&state_); }
  const T& operator*() const& { return assert(has_value()), *std::get_if<0>(&state_); }
  T&& operator*() && { return assert(has_value()), std::move(*std::get_if<0>(&state_)); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  const std::string& error() const& {
    assert(!has_value());
    return std::get<1>(state_);
  }
  std::string&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(state_));
  }

 private:
  void check() const {
    if (!has_value()) throw BadResultAccess(std::get<1>(state_));
  }
  std::variant<T, std::string> state_;
};

// A step that gives back nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Unexpected failure) : error_(std::move(failure.message)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (!has_value()) throw BadResultAccess(*error_);
  }
  const std::string& error() const& {
    assert(!has_value());
    return *error_;
  }
  std::string&& error() && {
    assert(!has_value());
    return std::move(*error_);
  }

 private:
  std::optional<std::string> error_;
};

}  // namespace tvl
