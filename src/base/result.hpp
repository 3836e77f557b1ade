#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick {

// What a caller may recognise a failure by; the message's wording can change, the code stays.
enum class ErrorCode {
  General,
  SignInFirst,
  SessionExpired,
  GroupUnavailable,
  KeyUnavailable,
  NewKeyUnusable,
  ModelUnavailable,
  InvalidModel,
  NoModels,
  RuntimeUnavailable,  // the window's web view runtime is missing or too old to use
  NoConnection,        // no reply came from the relay (the window's text names no host)
};

// Every code in declaration order, for the page's bindings and the tests.
inline constexpr ErrorCode kErrorCodes[] = {
    ErrorCode::General,          ErrorCode::SignInFirst,
    ErrorCode::SessionExpired,   ErrorCode::GroupUnavailable,
    ErrorCode::KeyUnavailable,   ErrorCode::NewKeyUnusable,
    ErrorCode::ModelUnavailable, ErrorCode::InvalidModel,
    ErrorCode::NoModels,         ErrorCode::RuntimeUnavailable,
    ErrorCode::NoConnection,
};

// The code's name on the page protocol ("session_expired").
constexpr std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::General:
      return "general";
    case ErrorCode::SignInFirst:
      return "sign_in_first";
    case ErrorCode::SessionExpired:
      return "session_expired";
    case ErrorCode::GroupUnavailable:
      return "group_unavailable";
    case ErrorCode::KeyUnavailable:
      return "key_unavailable";
    case ErrorCode::NewKeyUnusable:
      return "new_key_unusable";
    case ErrorCode::ModelUnavailable:
      return "model_unavailable";
    case ErrorCode::InvalidModel:
      return "invalid_model";
    case ErrorCode::NoModels:
      return "no_models";
    case ErrorCode::RuntimeUnavailable:
      return "runtime_unavailable";
    case ErrorCode::NoConnection:
      return "no_connection";
  }
  return "general";
}

// One finished user-facing message; the only way a failure travels between modules.
struct Failure {
  std::string message;
  ErrorCode code = ErrorCode::General;
};

inline Failure fail(std::string message) {
  return Failure{std::move(message)};
}

inline Failure fail(ErrorCode code, std::string message) {
  return Failure{std::move(message), code};
}

template <class T, class E = Failure>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}
  // Accepts whatever T can be built from, such as a string literal for Result<std::string>; T and
  // E themselves are left to the constructors above.
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, E>) Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  // Another error type that converts to E, passed on as one (a RelayError as its message).
  template <class U>
  requires(!std::is_constructible_v<T, U&&> && std::is_convertible_v<U&&, E> &&
           !std::is_same_v<std::decay_t<U>, E>) Result(U&& error)
      : v_(std::in_place_index<1>, E(std::forward<U>(error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the side that is not held throws std::bad_variant_access, so check ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(v_); }
  E& error() { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // A default-constructed result holds no error and so reports success.
  Result() = default;
  Result(E error) : error_(std::move(error)) {}
  template <class U>
  requires(std::is_convertible_v<U&&, E> && !std::is_same_v<std::decay_t<U>, E>) Result(U&& error)
      : error_(E(std::forward<U>(error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Valid only when ok() is false: dereferencing the empty optional is undefined and does not
  // throw as the variant form does.
  const E& error() const { return *error_; }
  E& error() { return *error_; }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace tarnwick
